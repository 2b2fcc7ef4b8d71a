// fuzz-option: link:zlib
// The inflater on arbitrary input in its three forms. The first byte picks raw DEFLATE, zlib or gzip
// (and whether to also try an output limit); the rest is the stream. Wherever zlib decodes the input in
// full, ours must produce the same bytes, and must respect an output limit exactly at that size.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "NClasses/NByteArray.h"
#include "NClasses/NGunzip.h"
#include "NClasses/NInflate.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NZlibInflate.h"

namespace {

constexpr size_t kMaxOutput = 8u << 20;

enum Wrapper { kRaw, kZlib, kGzip };

// zlib's verdict: true with the output when the stream ends with all input used and within kMaxOutput.
bool ZlibDecodesFully(const uint8_t* data, size_t n, Wrapper w, std::vector<uint8_t>* out) {
  z_stream z = {};
  if (inflateInit2(&z, w == kRaw ? -15 : w == kZlib ? 15 : 31) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(n);
  uint8_t buf[32768];
  int rc;
  do {
    z.next_out = buf;
    z.avail_out = sizeof(buf);
    rc = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), buf, buf + (sizeof(buf) - z.avail_out));
  } while (rc == Z_OK && out->size() <= kMaxOutput);
  bool ok = rc == Z_STREAM_END && z.avail_in == 0 && out->size() <= kMaxOutput;
  inflateEnd(&z);
  return ok;
}

NByteArray Ours(const uint8_t* data, size_t n, Wrapper w, int64_t limit) {
  int32_t len = static_cast<int32_t>(n);
  if (w == kRaw) return InflateRaw(data, len, limit);
  if (w == kZlib) return ZlibInflate(data, len, limit);
  return Gunzip(data, len, limit);
}

bool Same(const NByteArray& a, const std::vector<uint8_t>& b) {
  return BytesSize(&a) == b.size() && (b.empty() || memcmp(BytesData(&a), b.data(), b.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    RuntimeInitMainThread();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 20)) return 0;
  Wrapper w = static_cast<Wrapper>(data[0] % 3);
  bool tryLimits = (data[0] / 3) & 1;
  const uint8_t* in = data + 1;
  size_t n = size - 1;

  std::vector<uint8_t> want;
  bool zlibOk = ZlibDecodesFully(in, n, w, &want);
  NByteArray got = Ours(in, n, w, zlibOk ? 0 : static_cast<int64_t>(kMaxOutput));
  if (zlibOk && !Same(got, want)) abort();
  BytesRelease(&got);

  if (zlibOk && tryLimits && want.size() > 1) {
    NByteArray exact = Ours(in, n, w, static_cast<int64_t>(want.size()));
    if (!Same(exact, want)) abort();
    BytesRelease(&exact);
    NByteArray under = Ours(in, n, w, static_cast<int64_t>(want.size()) - 1);
    if (BytesSize(&under) != 0) abort();
    BytesRelease(&under);
  }

  // The decoder's own entry with its ok flag: a success never comes with more output than the limit.
  bool ok = false;
  NByteArray raw = Inflate(in, static_cast<int32_t>(n), 4096, &ok);
  if (BytesSize(&raw) > 4096 || (!ok && BytesSize(&raw) != 0)) abort();
  BytesRelease(&raw);
  return 0;
}
