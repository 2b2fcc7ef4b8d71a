// fuzz-option: link:brotlidec
// The Brotli decoder against the reference library on arbitrary input, with a small output cap. Where both
// decode, the bytes must be the same, and ours must hold the cap exactly at their size. The verdicts may
// differ where the format leaves room (ours ignores bytes after the last meta-block and refuses a
// dictionary word that transforms to nothing); either way a success never passes the cap.
#include <brotli/decode.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "NClasses/NByteArray.h"
#include "NClasses/NRuntime.h"
#include "net/NBrotliDecoder.h"

namespace {

constexpr size_t kCap = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    RuntimeInitMainThread();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 20)) return 0;
  static std::vector<uint8_t> want(kCap);
  size_t n = kCap;
  bool refOk = BrotliDecoderDecompress(size, data, &n, want.data()) == BROTLI_DECODER_RESULT_SUCCESS;
  NByteArray got = BrotliDecodeBytes(data, static_cast<int32_t>(size), kCap);
  if (refOk && BytesSize(&got) != 0) {
    if (BytesSize(&got) != n || (n && memcmp(BytesData(&got), want.data(), n) != 0)) abort();
    if (n > 1) {
      NByteArray under = BrotliDecodeBytes(data, static_cast<int32_t>(size), static_cast<int64_t>(n) - 1);
      if (BytesSize(&under) != 0) abort();
      BytesRelease(&under);
    }
  } else if (BytesSize(&got) > kCap) {
    abort();
  }
  BytesRelease(&got);
  return 0;
}
