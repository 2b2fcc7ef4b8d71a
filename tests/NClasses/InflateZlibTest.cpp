// test-option: native-only
// test-option: link:zlib
// The inflater against zlib as an oracle: streams that zlib's own compressor makes, in every block type,
// wrapper, level and strategy, and mutated streams that zlib decodes in full.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "../crypto/CpuPaths.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NGunzip.h"
#include "NClasses/NInflate.h"
#include "NClasses/NZlibInflate.h"
#include "TestBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum Wrapper { kRaw, kZlib, kGzip };
int WindowBits(Wrapper w, int bits = 15) { return w == kRaw ? -bits : w == kZlib ? bits : bits + 16; }

Bytes Compress(const Bytes& data, Wrapper w, int level, int strategy, int windowBits = 15, int memLevel = 8,
               size_t flushEvery = 0, int flush = Z_SYNC_FLUSH) {
  z_stream z = {};
  EXPECT_EQ(Z_OK, deflateInit2(&z, level, Z_DEFLATED, WindowBits(w, windowBits), memLevel, strategy));
  Bytes out(deflateBound(&z, data.size()) + 64 + (flushEvery ? 16 * (data.size() / flushEvery + 1) : 0));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t pos = 0;
  for (;;) {
    size_t take = flushEvery ? std::min(flushEvery, data.size() - pos) : data.size() - pos;
    z.next_in = const_cast<Bytef*>(data.data() + pos);
    z.avail_in = static_cast<uInt>(take);
    pos += take;
    bool last = pos == data.size();
    int rc = deflate(&z, last ? Z_FINISH : flush);
    if (last) {
      EXPECT_EQ(Z_STREAM_END, rc);
      break;
    }
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zlib's verdict: the decoded bytes when the stream ends with all input used, else nothing.
bool ZlibDecodesFully(const Bytes& in, Wrapper w, Bytes* out) {
  z_stream z = {};
  if (inflateInit2(&z, WindowBits(w)) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  out->clear();
  uint8_t buf[16384];
  int rc;
  do {
    z.next_out = buf;
    z.avail_out = sizeof(buf);
    rc = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), buf, buf + (sizeof(buf) - z.avail_out));
  } while (rc == Z_OK);
  bool ok = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return ok;
}

Bytes Ours(const Bytes& in, Wrapper w, int64_t limit = 0) {
  const int32_t n = static_cast<int32_t>(in.size());
  NByteArray out = w == kRaw ? InflateRaw(in.data(), n, limit)
                             : w == kZlib ? ZlibInflate(in.data(), n, limit) : Gunzip(in.data(), n, limit);
  Bytes v(BytesData(&out), BytesData(&out) + BytesSize(&out));
  BytesRelease(&out);
  return v;
}

// Inputs with the shapes that matter to a decoder: text with long matches, incompressible bytes, short
// periods (overlapping copies of distance 1..7 and 8..140), and a skewed byte distribution whose Huffman codes are
// longer than the first-level table.
Bytes MakeData(int kind, size_t n, uint64_t seed) {
  Bytes rnd = PseudoRandomBytes(n + 8, seed);
  Bytes d(n);
  static const char* const kWords[] = {"the ", "cleaner ", "folder ", "quarantine ", "restore ", "of ",
                                       "and ", "scan ", "bytes ", "Windows ", "\r\n", "files "};
  size_t i = 0;
  switch (kind) {
    case 0:
      while (i < n) {
        const char* w = kWords[rnd[i] % 12];
        for (; *w && i < n; ++w) d[i++] = static_cast<uint8_t>(*w);
      }
      break;
    case 1: d.assign(rnd.begin(), rnd.begin() + static_cast<long>(n)); break;
    case 2:
    case 3:  // periods of 1-7 bytes, then of 8-140 (copies that overlap themselves, of every width)
      while (i < n) {
        size_t period = kind == 2 ? rnd[i] % 7 + 1 : rnd[i] % 133 + 8, run = rnd[i + 1] % 200 + 1 + (rnd[i + 2] & 1) * 256;
        // A byte in 64 changed, so that the matches run long but the literal codes still get used.
        for (size_t k = 0; k < run && i < n; ++k, ++i) d[i] = static_cast<uint8_t>(k % period + (rnd[i] < 4 ? 0x80 : 0));
      }
      break;
    default:
      for (; i < n; ++i) {
        unsigned bits = rnd[i] | (rnd[i + 1] << 8) | 0x10000u;
        d[i] = static_cast<uint8_t>(__builtin_ctz(bits) * 13 + (rnd[i + 2] & 1));
      }
      break;
  }
  return d;
}

const char* const kKindNames[] = {"text", "random", "periods", "long periods", "skewed"};

// Each CPU path: the decoder's fast loop has a build for processors with BMI2.
TEST(InflateZlibTest, EveryLevelAndStrategyRaw) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (const CpuPath& path : CpuPathsOver({{"bmi2", kCpuBmi2}})) {
    CpuMaskGuard guard(path.mask);
    for (int kind = 0; kind < 5; ++kind) {
      for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, size_t{100000}}) {
        Bytes data = MakeData(kind, n, n + static_cast<uint64_t>(kind));
        for (int level : {0, 1, 6, 9}) {
          for (int strategy : strategies) {
            Bytes c = Compress(data, kRaw, level, strategy);
            ASSERT_EQ(data, Ours(c, kRaw)) << path.name << " " << kKindNames[kind] << " n " << n << " level "
                                           << level << " strategy " << strategy;
          }
        }
      }
    }
  }
}

TEST(InflateZlibTest, ZlibAndGzipWrappers) {
  for (Wrapper w : {kZlib, kGzip}) {
    for (int kind = 0; kind < 5; ++kind) {
      for (size_t n : {size_t{0}, size_t{1}, size_t{5000}, size_t{200000}}) {
        Bytes data = MakeData(kind, n, 99 + n);
        for (int level : {0, 6}) {
          Bytes c = Compress(data, w, level, Z_DEFAULT_STRATEGY);
          ASSERT_EQ(data, Ours(c, w)) << w << " " << kKindNames[kind] << " n " << n << " level " << level;
          // The trailer is read where the data ends: the stream twice over, or a stray byte before the
          // trailer, fails (zlib agrees: it leaves input unused).
          Bytes twice = c;
          twice.insert(twice.end(), c.begin(), c.end());
          Bytes stray = c;
          stray.insert(stray.end() - (w == kZlib ? 4 : 8), 0x00);
          Bytes unused;
          ASSERT_FALSE(ZlibDecodesFully(twice, w, &unused));
          ASSERT_EQ(Bytes(), Ours(twice, w)) << w << " " << kKindNames[kind] << " n " << n;
          ASSERT_EQ(Bytes(), Ours(stray, w)) << w << " " << kKindNames[kind] << " n " << n;
        }
      }
    }
  }
}

// Flushes put empty stored blocks and byte alignment in the middle of the stream; small windows and
// memory levels give many short blocks.
TEST(InflateZlibTest, FlushesWindowsAndManyBlocks) {
  Bytes data = MakeData(0, 60000, 5);
  for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH}) {
    for (size_t every : {size_t{1}, size_t{333}, size_t{4096}}) {
      Bytes part(data.begin(), data.begin() + static_cast<long>(every == 1 ? 3000 : data.size()));
      Bytes c = Compress(part, kRaw, 6, Z_DEFAULT_STRATEGY, 15, 8, every, flush);
      ASSERT_EQ(part, Ours(c, kRaw)) << flush << " every " << every;
    }
  }
  for (int bits = 9; bits <= 15; ++bits) {
    for (int memLevel : {1, 9}) {
      Bytes c = Compress(data, kZlib, 9, Z_DEFAULT_STRATEGY, bits, memLevel);
      ASSERT_EQ(data, Ours(c, kZlib)) << bits << " " << memLevel;
    }
  }
}

TEST(InflateZlibTest, OutputLimitAtItsBoundary) {
  for (Wrapper w : {kRaw, kZlib, kGzip}) {
    for (size_t n : {size_t{1}, size_t{255}, size_t{257}, size_t{4096}, size_t{150000}}) {
      for (int kind : {0, 1}) {
        Bytes data = MakeData(kind, n, n);
        Bytes c = Compress(data, w, 6, Z_DEFAULT_STRATEGY);
        EXPECT_EQ(data, Ours(c, w, static_cast<int64_t>(n))) << w << " " << n;
        if (n > 1) {  // a limit of 0 would mean none
          EXPECT_EQ(Bytes(), Ours(c, w, static_cast<int64_t>(n) - 1)) << w << " " << n;
        }
        EXPECT_EQ(data, Ours(c, w, static_cast<int64_t>(n) + 1)) << w << " " << n;
      }
    }
  }
}

TEST(InflateZlibTest, TruncatedStreamsFail) {
  for (Wrapper w : {kRaw, kZlib, kGzip}) {
    Bytes data = MakeData(0, 1500, 8);
    for (int level : {0, 6}) {
      Bytes c = Compress(data, w, level, Z_DEFAULT_STRATEGY);
      for (size_t n = 0; n < c.size(); ++n) {
        Bytes prefix(c.begin(), c.begin() + static_cast<long>(n));
        ASSERT_EQ(Bytes(), Ours(prefix, w)) << w << " level " << level << " prefix " << n;
      }
    }
  }
}

// Differential check on damaged input: where zlib decodes a mutated stream fully, ours must give the
// same bytes (ours may accept more, such as incomplete codes, but never decode differently).
TEST(InflateZlibTest, MutatedStreamsAgreeWithZlib) {
  uint64_t state = 12345;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (Wrapper w : {kRaw, kZlib, kGzip}) {
    for (int kind = 0; kind < 5; ++kind) {
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
        Bytes c = Compress(MakeData(kind, 600, 77), w, 6, strategy);
        for (int trial = 0; trial < 150; ++trial) {
          Bytes m = c;
          int flips = static_cast<int>(next() % 3) + 1;
          for (int f = 0; f < flips; ++f) m[next() % m.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
          Bytes want;
          if (ZlibDecodesFully(m, w, &want)) {
            ASSERT_EQ(want, Ours(m, w)) << w << " " << kind << " " << trial;
          }
        }
      }
    }
  }
}

}  // namespace
