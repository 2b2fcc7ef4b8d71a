// bench-option: link:zlib
// The inflater against zlib's inflate on the same streams: text, binary records and already-compressed
// data, each compressed by zlib at its default level. Throughput counts decompressed bytes; zlib gets an
// output buffer of the exact size, ours allocates and grows its own as callers use it. Large blocks are
// kept in the C heap (not mapped afresh per call), so both sides write into warm memory as in a
// long-running process; first touches of new pages would otherwise dominate both.
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "BenchTimer.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NInflate.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NZlibInflate.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Rng {
  unsigned long long x = 0x2545F4914F6CDD1DULL;
  unsigned Next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<unsigned>(x >> 11);
  }
};

// Words with a skewed frequency, punctuation and line breaks, like logs and documents.
Bytes MakeText(size_t n) {
  static const char* const kWords[] = {
      "the",     "of",      "and",     "to",       "in",     "file",   "folder",  "cleanup", "system",
      "cache",   "temporary", "update", "Windows", "user",   "data",   "size",    "bytes",   "restore",
      "quarantine", "scan", "rule",    "path",     "history", "error",  "warning", "record",  "entry",
      "install", "package", "browser", "thumbnail", "log",    "driver", "service", "startup", "registry"};
  Rng r;
  Bytes out;
  out.reserve(n + 32);
  while (out.size() < n) {
    unsigned v = r.Next();
    unsigned pick = (v % 36) * ((v >> 8) % 3 == 0 ? 1 : 0) + ((v >> 12) % 9);  // favour the first words
    const char* w = kWords[pick % 36];
    out.insert(out.end(), w, w + strlen(w));
    unsigned c = (v >> 20) % 16;
    out.push_back(c == 0 ? '\n' : c == 1 ? ',' : c == 2 ? '.' : ' ');
    if ((v >> 24) % 50 == 0) {
      std::string num = std::to_string(v % 100000);
      out.insert(out.end(), num.begin(), num.end());
      out.push_back(' ');
    }
  }
  out.resize(n);
  return out;
}

// Fixed-size records with counters, small integers, flags and pointer-like values, like executables and
// database pages.
Bytes MakeBinary(size_t n) {
  Rng r;
  Bytes out;
  out.reserve(n + 64);
  unsigned long long base = 0x00007FF6A0000000ULL;
  for (unsigned i = 0; out.size() < n; ++i) {
    unsigned char rec[32] = {};
    unsigned v = r.Next();
    memcpy(rec, &i, 4);
    unsigned small = v % 300;
    memcpy(rec + 4, &small, 4);
    unsigned long long ptr = base + (r.Next() % 4096) * 16;
    memcpy(rec + 8, &ptr, 8);
    rec[16] = static_cast<unsigned char>(v >> 24) & 0x0F;
    rec[17] = (v >> 10) % 5 == 0 ? static_cast<unsigned char>(v >> 3) : 0;
    unsigned short code = static_cast<unsigned short>(0x8B48 + (v >> 16) % 8);
    memcpy(rec + 20, &code, 2);
    out.insert(out.end(), rec, rec + 32);
  }
  out.resize(n);
  return out;
}

// zlib output of other data: what a cleaner meets in archives, images and installers.
Bytes MakeCompressed(size_t n) {
  Bytes src = MakeText(n * 4);
  Bytes out(compressBound(static_cast<uLong>(src.size())));
  uLongf len = static_cast<uLongf>(out.size());
  compress2(out.data(), &len, src.data(), static_cast<uLong>(src.size()), 9);
  out.resize(len);
  Rng r;
  while (out.size() < n) out.push_back(static_cast<unsigned char>(r.Next()));
  out.resize(n);
  return out;
}

Bytes Deflate(const Bytes& data, int windowBits) {
  z_stream z = {};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool ZlibInflateInto(const Bytes& in, int windowBits, Bytes* out) {
  z_stream z = {};
  inflateInit2(&z, windowBits);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  const size_t n = o.smoke ? 48 * 1024 : 8u << 20;
  struct Input {
    const char* name;
    Bytes data;
  };
  const Input inputs[] = {{"text", MakeText(n)}, {"binary", MakeBinary(n)}, {"compressed", MakeCompressed(n)}};
  int failures = 0;
  PrintHeader("zlib MB/s");
  for (const Input& in : inputs) {
    for (int wrapper = 0; wrapper < 2; ++wrapper) {
      const int windowBits = wrapper ? 15 : -15;
      Bytes c = Deflate(in.data, windowBits);
      auto ours = [&] {
        return wrapper ? ZlibInflate(c.data(), static_cast<i32>(c.size()), 0)
                       : InflateRaw(c.data(), static_cast<i32>(c.size()), 0);
      };
      NByteArray check = ours();
      Bytes peerOut(in.data.size());
      bool peerOk = ZlibInflateInto(c, windowBits, &peerOut);
      if (BytesSize(&check) != in.data.size() || memcmp(BytesData(&check), in.data.data(), in.data.size()) != 0 ||
          !peerOk || peerOut != in.data) {
        fprintf(stderr, "%s: decoded bytes differ\n", in.name);
        ++failures;
      }
      BytesRelease(&check);
      double oursMBps = MeasureMBps(o, static_cast<double>(n), [&] {
        NByteArray out = ours();
        BytesRelease(&out);
      });
      double peerMBps = MeasureMBps(o, static_cast<double>(n), [&] { ZlibInflateInto(c, windowBits, &peerOut); });
      char name[96];
      snprintf(name, sizeof(name), "%s %s (%.1f%%)", in.name, wrapper ? "zlib" : "raw",
               100.0 * static_cast<double>(c.size()) / static_cast<double>(n));
      PrintRow(name, oursMBps, peerMBps);
    }
  }
  return failures ? 1 : 0;
}
