// fuzz-option: link:zstd
// The Zstandard decoder against the reference library on arbitrary input, with a small output cap. Where
// both decode, the bytes must be the same, and ours must hold the cap exactly at their size. The verdicts
// may differ: ours accepts a few extensions on purpose (blocks and literal sections past the 128 KiB
// block maximum, a Huffman weight table of accuracy log 7, sequence table descriptions naming codes
// beyond the alphabet that no sequence uses), and refuses what the library's fast paths let through (a
// Huffman literal stream that is not used up exactly or does not give its quarter of four streams' literals,
// an offset beyond the frame's window). Either way a success never passes the cap.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include <vector>

#include "NClasses/NByteArray.h"
#include "NClasses/NRuntime.h"
#include "net/NZstdDecoder.h"

namespace {

constexpr size_t kCap = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    RuntimeInitMainThread();
    return true;
  }();
  (void)started;
  if (size > (1u << 20)) return 0;
  static std::vector<uint8_t> want(kCap);
  size_t r = ZSTD_decompress(want.data(), kCap, data, size);
  bool refOk = !ZSTD_isError(r);
  NByteArray got = ZstdDecodeBytes(data, static_cast<int32_t>(size), kCap);
  if (refOk && BytesSize(&got) != 0) {
    if (BytesSize(&got) != r || (r && memcmp(BytesData(&got), want.data(), r) != 0)) abort();
    if (r > 1) {
      NByteArray under = ZstdDecodeBytes(data, static_cast<int32_t>(size), static_cast<int64_t>(r) - 1);
      if (BytesSize(&under) != 0) abort();
      BytesRelease(&under);
    }
  } else if (BytesSize(&got) > kCap) {
    abort();
  }
  BytesRelease(&got);
  return 0;
}
