// The symbol decoder against a test-only arithmetic encoder that inverts the AV1 decoding equations
// exactly: for a symbol s the decoder keeps the interval [cur(s), cur(s - 1)) of its inverted window, so
// the encoder adds SymbolRange - cur(s - 1) to its low end and keeps cur(s - 1) - cur(s) as the range.
// The stream is the final low end written out in full, so every bit the decoder reads is defined.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "image/avif/NAv1CdfContext.h"
#include "image/avif/NAv1SymbolDecoder.h"
#include "image/avif/NAv1Tables.h"

namespace {

int32_t FloorLog2(uint32_t x) {
  int32_t s = 0;
  while (x > 1) {
    x >>= 1;
    s++;
  }
  return s;
}

// Exact arithmetic encoder over a big binary number (most significant bit first).
struct TestEncoder {
  std::vector<uint8_t> low = std::vector<uint8_t>(16, 0);  // 1 guard bit + 15 window bits
  uint32_t range = 32768;

  static uint32_t Cur(uint32_t range, const uint16_t* cdf, int32_t N, int32_t s) {
    if (s < 0) return range;
    if (s == N - 1) return 0;
    return (((range >> 8) * ((32768u - cdf[s]) >> 6)) >> 1) + 4u * static_cast<uint32_t>(N - s - 1);
  }

  void AddLow(uint32_t x) {
    uint32_t carry = 0;
    for (size_t i = low.size(); i-- > 0;) {
      uint32_t sum = low[i] + (x & 1u) + carry;
      low[i] = sum & 1u;
      carry = sum >> 1;
      x >>= 1;
      if (!x && !carry) break;
    }
  }

  void Symbol(uint16_t* cdf, int32_t N, int32_t s, bool adapt) {
    uint32_t u = Cur(range, cdf, N, s - 1);
    uint32_t v = Cur(range, cdf, N, s);
    AddLow(range - u);
    range = u - v;
    int32_t bits = 15 - FloorLog2(range);
    range <<= bits;
    low.insert(low.end(), bits, 0);
    if (adapt) Av1UpdateCdf(cdf, s, N);
  }

  void Bool(int32_t b) {
    uint16_t cdf[3] = {16384, 32768, 0};
    Symbol(cdf, 2, b, false);
  }
  void Literal(uint32_t v, int32_t n) {
    for (int32_t i = n - 1; i >= 0; i--) Bool((v >> i) & 1);
  }

  std::vector<uint8_t> Bytes() const {
    EXPECT_EQ(low[0], 0) << "the interval never leaves [0, 1)";
    std::vector<uint8_t> out((low.size() - 1 + 7) / 8, 0);
    for (size_t i = 1; i < low.size(); i++) {
      if (low[i]) out[(i - 1) / 8] |= static_cast<uint8_t>(0x80 >> ((i - 1) % 8));
    }
    return out;
  }
};

struct Rng {
  uint32_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

NAv1BitReader StartTile(const std::vector<uint8_t>& bytes, uint8_t disableCdfUpdate = 0) {
  NAv1BitReader r;
  Av1BitReaderInit(&r, bytes.data(), bytes.size());
  Av1InitSymbol(&r, static_cast<int64_t>(bytes.size()), disableCdfUpdate);
  return r;
}

TEST(Av1SymbolDecoder, InitialisesFromTheFirstFifteenBits) {
  // SymbolValue is the inverted 15-bit window; a 1-byte tile pads with zeros and starts 7 bits short.
  const uint8_t two[] = {0xA5, 0x3C};
  NAv1BitReader r;
  Av1BitReaderInit(&r, two, 2);
  Av1InitSymbol(&r, 2, 0);
  EXPECT_EQ(Av1SymbolValue(&r), 32767u ^ (0xA53Cu >> 1));
  EXPECT_EQ(r.SymbolRange, 32768u);
  EXPECT_EQ(Av1SymbolMaxBits(&r), 1);

  const uint8_t one[] = {0xFF};
  Av1BitReaderInit(&r, one, 1);
  Av1InitSymbol(&r, 1, 0);
  EXPECT_EQ(Av1SymbolValue(&r), 32767u ^ (0xFFu << 7));
  EXPECT_EQ(Av1SymbolMaxBits(&r), -7);
  EXPECT_TRUE(Av1ExitSymbol(&r));
  // A bool against 0x7F8 inverted (= 127) lies below the first boundary (16388): symbol 1, and the
  // range (16388) shifts by 1 bit.
  EXPECT_EQ(Av1ReadBool(&r), 1);
  EXPECT_EQ(Av1SymbolMaxBits(&r), -8);
  // Six more such bools reach -14, the last accepted end; one more goes past it.
  for (int32_t i = 0; i < 6; i++) EXPECT_EQ(Av1ReadBool(&r), 1);
  EXPECT_EQ(Av1SymbolMaxBits(&r), -14);
  EXPECT_TRUE(Av1ExitSymbol(&r));
  EXPECT_EQ(Av1ReadBool(&r), 1);
  EXPECT_FALSE(Av1ExitSymbol(&r));
}

TEST(Av1SymbolDecoder, HandDecodedBoolsOfZeroBytes) {
  // 0x00 0x00: SymbolValue 32767. First bool: cur = ((128 * 256) >> 1) + 4 = 16388 <= 32767, symbol 0,
  // range 16380, value 16379, 2 bits shifted in as zeros: value ((16380 << 2) - 1) = 65519, range 65520.
  const std::vector<uint8_t> zeros = {0x00, 0x00};
  NAv1BitReader r = StartTile(zeros);
  EXPECT_EQ(Av1ReadBool(&r), 0);
  EXPECT_EQ(r.SymbolRange, 65520u);
  EXPECT_EQ(Av1SymbolValue(&r), 65519u);
  EXPECT_EQ(Av1SymbolMaxBits(&r), -1);
}

TEST(Av1SymbolDecoder, UpdateCdfRatesAndCounter) {
  struct Case {
    int32_t N;
    uint16_t counter;
    int32_t rate;
  };
  const Case cases[] = {{2, 0, 4}, {2, 15, 4}, {2, 16, 5}, {2, 31, 5}, {2, 32, 6},
                        {4, 0, 5}, {4, 16, 6}, {4, 32, 7}, {8, 0, 5},  {3, 0, 4}};
  for (const Case& c : cases) {
    // Every symbol: the values before it fall, the others rise (odd values show the rounding).
    for (int32_t symbol = 0; symbol < c.N; symbol++) {
      uint16_t cdf[9] = {};
      for (int32_t i = 0; i < c.N - 1; i++) cdf[i] = static_cast<uint16_t>((8192 * (i + 1) / c.N * 4) | 1);
      cdf[c.N - 1] = 32768;
      cdf[c.N] = c.counter;
      uint16_t before[9];
      memcpy(before, cdf, sizeof cdf);
      Av1UpdateCdf(cdf, symbol, c.N);
      for (int32_t i = 0; i < c.N - 1; i++) {
        int32_t want = i < symbol ? before[i] - (before[i] >> c.rate) : before[i] + ((32768 - before[i]) >> c.rate);
        EXPECT_EQ(cdf[i], want) << c.N << " " << c.counter << " symbol " << symbol << " at " << i;
      }
      EXPECT_EQ(cdf[c.N - 1], 32768);
      EXPECT_EQ(cdf[c.N], c.counter < 32 ? c.counter + 1 : 32);
    }
  }
  uint16_t half[3] = {16384, 32768, 0};
  Av1UpdateCdf(half, 0, 2);
  EXPECT_EQ(half[0], 16384 + 1024);
  EXPECT_EQ(half[2], 1);
}

#if defined(__SSE2__)
// The vector adaptation against the one-value loop for every alphabet it takes, symbol and rate step, on
// cdfs with the extreme values (0, 32768, runs of equal values) as well as ordinary ones. The cdf sits
// at the end of its own heap block, so a load or store past the counter is a sanitizer error, and the
// final 32768 must come back unchanged even where a lane covers it.
TEST(Av1SymbolDecoder, VectorCdfUpdateMatchesThePortableLoop) {
  Rng rng{0x9E3779B9u};
  const uint16_t counters[] = {0, 15, 16, 31, 32};
  for (int32_t N = 3; N <= 16; N++) {
    for (int32_t trial = 0; trial < 40; trial++) {
      std::vector<uint16_t> start(N + 1);
      uint32_t value = trial % 4 == 0 ? 0 : rng.Next() % 2048;
      for (int32_t i = 0; i < N - 1; i++) {
        if (trial % 4 == 1) value = 32768;
        else if (trial % 4 != 0) value += rng.Next() % (32769 - value) / 3;
        start[i] = static_cast<uint16_t>(value);
      }
      start[N - 1] = 32768;
      for (uint16_t counter : counters) {
        start[N] = counter;
        for (int32_t symbol = 0; symbol < N; symbol++) {
          std::vector<uint16_t> want(start), got(start);
          Av1UpdateCdfPortable(want.data(), symbol, N);
          Av1UpdateCdfSse2(got.data(), symbol, N);
          ASSERT_EQ(got, want) << "N " << N << " trial " << trial << " counter " << counter << " symbol " << symbol;
        }
      }
    }
  }
}
#endif

// Random symbols from the default CDFs, adapting, interleaved with literals: the decoder returns them,
// ends in a valid state and holds the same adapted CDFs as the encoder.
TEST(Av1SymbolDecoder, RoundTripsEncodedSymbols) {
  for (uint8_t disable = 0; disable < 2; disable++) {
    for (uint32_t seed = 1; seed <= 6; seed++) {
      Rng rng{seed * 2654435761u};
      NAv1CdfContext enc, dec;
      Av1InitDefaultCdfs(&enc, 0);
      Av1InitDefaultCdfs(&dec, 0);
      struct Step {
        int32_t kind;  // 0 y mode, 1 partition 16, 2 skip, 3 literal, 4 coefficient base (4), 5 last base (3)
        int32_t ctx;
        uint32_t value;
        int32_t bits;
      };
      std::vector<Step> steps;
      TestEncoder e;
      const int32_t count = 200 + static_cast<int32_t>(rng.Next() % 300);
      for (int32_t i = 0; i < count; i++) {
        Step s = {static_cast<int32_t>(rng.Next() % 6), static_cast<int32_t>(rng.Next() % 3), 0, 0};
        // Skewed choices so adaptation moves the CDFs far from their defaults.
        if (s.kind == 0) {
          s.value = rng.Next() % 4 ? 0 : rng.Next() % 13;
          e.Symbol(enc.YMode[s.ctx][s.ctx], 13, static_cast<int32_t>(s.value), !disable);
        } else if (s.kind == 1) {
          s.value = rng.Next() % 10;
          e.Symbol(enc.PartitionW16[s.ctx], 10, static_cast<int32_t>(s.value), !disable);
        } else if (s.kind == 2) {
          s.value = rng.Next() % 8 ? 1 : 0;
          e.Symbol(enc.Skip[s.ctx], 2, static_cast<int32_t>(s.value), !disable);
        } else if (s.kind == 4) {
          s.value = rng.Next() % 3 ? rng.Next() % 2 : rng.Next() % 4;
          e.Symbol(enc.CoeffBase[s.ctx][0][s.ctx], 4, static_cast<int32_t>(s.value), !disable);
        } else if (s.kind == 5) {
          s.value = rng.Next() % 3;
          e.Symbol(enc.CoeffBaseEob[s.ctx][1][s.ctx], 3, static_cast<int32_t>(s.value), !disable);
        } else {
          s.bits = static_cast<int32_t>(rng.Next() % 17);
          s.value = s.bits ? rng.Next() & ((1u << s.bits) - 1) : 0;
          e.Literal(s.value, s.bits);
        }
        steps.push_back(s);
      }
      std::vector<uint8_t> bytes = e.Bytes();
      NAv1BitReader r = StartTile(bytes, disable);
      for (const Step& s : steps) {
        uint32_t got;
        if (s.kind == 0) {
          got = static_cast<uint32_t>(Av1ReadSymbol(&r, dec.YMode[s.ctx][s.ctx], 13, true));
        } else if (s.kind == 1) {
          got = static_cast<uint32_t>(Av1ReadSymbol(&r, dec.PartitionW16[s.ctx], 10, true));
        } else if (s.kind == 2) {
          got = static_cast<uint32_t>(Av1ReadSymbol(&r, dec.Skip[s.ctx], 2, true));
        } else if (s.kind == 4) {
          got = static_cast<uint32_t>(Av1ReadSymbol(&r, dec.CoeffBase[s.ctx][0][s.ctx], 4, true));
        } else if (s.kind == 5) {
          got = static_cast<uint32_t>(Av1ReadSymbol(&r, dec.CoeffBaseEob[s.ctx][1][s.ctx], 3, true));
        } else {
          got = Av1ReadLiteral(&r, s.bits);
        }
        ASSERT_EQ(got, s.value) << "seed " << seed;
      }
      EXPECT_TRUE(Av1ExitSymbol(&r));
      EXPECT_EQ(memcmp(&enc, &dec, sizeof enc), 0);
      NAv1CdfContext defaults;
      Av1InitDefaultCdfs(&defaults, 0);
      // With updates disabled nothing moves, counters included.
      EXPECT_EQ(memcmp(&dec, &defaults, sizeof dec) == 0, disable == 1);
    }
  }
}

TEST(Av1SymbolDecoder, NsSymbolUsesShortCodesFirst) {
  // NS(5): w = 3, m = 3; values 0..2 are L(2), 3 and 4 are L(2) = 3 then one more bit.
  struct Case {
    uint32_t value;
    uint32_t code;
    int32_t bits;
  };
  const Case cases[] = {{0, 0, 2}, {1, 1, 2}, {2, 2, 2}, {3, 6, 3}, {4, 7, 3}};
  for (const Case& c : cases) {
    TestEncoder e;
    e.Literal(c.code, c.bits);
    e.Literal(0x2D, 6);  // a marker right behind: proves how many bools NS consumed
    std::vector<uint8_t> bytes = e.Bytes();
    NAv1BitReader r = StartTile(bytes);
    EXPECT_EQ(Av1ReadNsSymbol(&r, 5), c.value);
    EXPECT_EQ(Av1ReadLiteral(&r, 6), 0x2Du) << c.value;
  }
  NAv1BitReader r = StartTile({0xFF, 0xFF});
  const int64_t before = Av1SymbolMaxBits(&r);
  EXPECT_EQ(Av1ReadNsSymbol(&r, 1), 0u);
  EXPECT_EQ(Av1ReadNsSymbol(&r, 0), 0u);
  EXPECT_EQ(Av1SymbolMaxBits(&r), before);
}

TEST(Av1SymbolDecoder, SubexpWithRefStaysInRange) {
  // Encode the subexponential code of v relative to r for the loop-restoration range -96..31, k 4.
  for (int32_t ref : {-96, -32, 0, 31, 200, -500}) {
    for (uint32_t seed = 1; seed < 40; seed++) {
      Rng rng{seed * 7919u + static_cast<uint32_t>(ref + 1000)};
      std::vector<uint8_t> bytes(8);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng.Next());
      NAv1BitReader r = StartTile(bytes);
      int32_t v = Av1ReadSubexpWithRef(&r, -96, 32, 4, ref);
      EXPECT_GE(v, -96);
      EXPECT_LT(v, 32);
    }
  }
  // An empty range reads nothing.
  NAv1BitReader r = StartTile({0x12, 0x34});
  EXPECT_EQ(Av1ReadSubexpWithRef(&r, 5, 6, 4, 100), 5);
  EXPECT_EQ(Av1SymbolMaxBits(&r), 1);
}

TEST(Av1SymbolDecoder, SubexpRoundTrip) {
  // decode_subexp_bool(128, 4): values below 16 are 0 + L(4); 16..31 are 1, 0 + L(4); from 32 on the
  // rest fits in NS(96). With the reference at low, inverse recentring leaves the value unchanged.
  // A reference in the upper half mirrors: v = 0 is the reference, odd v lie above it, even v below.
  struct Case {
    std::vector<std::pair<uint32_t, int32_t>> lits;
    int32_t ref;
    int32_t want;
  };
  const Case cases[] = {
      {{{0, 1}, {5, 4}}, -96, -96 + 5},
      {{{1, 1}, {0, 1}, {3, 4}}, -96, -96 + 19},
      {{{1, 1}, {1, 1}, {16, 6}}, -96, -96 + 48},  // mk 32, then NS(96) = L(6) = 16
      {{{0, 1}, {0, 4}}, 4, 4},
      {{{0, 1}, {1, 4}}, 4, 5},
      {{{0, 1}, {2, 4}}, 4, 3},
      {{{0, 1}, {1, 4}}, -500, -95},  // a reference below the range is clamped to low
  };
  for (const Case& c : cases) {
    TestEncoder e;
    for (const auto& l : c.lits) e.Literal(l.first, l.second);
    std::vector<uint8_t> bytes = e.Bytes();
    NAv1BitReader r = StartTile(bytes);
    EXPECT_EQ(Av1ReadSubexpWithRef(&r, -96, 32, 4, c.ref), c.want) << c.ref;
  }
}

TEST(Av1SymbolDecoder, FollowsTheStandardLoopOnEdgeCdfs) {
  // Cdfs no encoder makes but a stream's adaptation or a corrupt partition cdf can: a first value of 0
  // puts the first boundary above SymbolRange, and a symbol past it then keeps that boundary as the top
  // of its interval; equal values give the smallest intervals. Each read is checked against the
  // standard's loop run on the decoder's SymbolValue and SymbolRange, on arbitrary bytes.
  struct Case {
    int32_t n;
    uint16_t cdf[17];
  };
  static const Case kCases[] = {
      {2, {0, 32768}},
      {3, {0, 20000, 32768}},
      {4, {0, 0, 31000, 32768}},
      {4, {100, 16000, 32767, 32768}},
      {8, {0, 1, 63, 64, 65, 32000, 32704, 32768}},
      {13, {0, 0, 0, 4000, 8000, 12000, 16000, 20000, 24000, 28000, 32000, 32767, 32768}},
  };
  Rng rng{777};
  for (const Case& c : kCases) {
    std::vector<uint8_t> bytes(600);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng.Next());
    NAv1BitReader r = StartTile(bytes);
    uint16_t cdf[18] = {};
    memcpy(cdf, c.cdf, sizeof c.cdf);
    for (int32_t i = 0; i < 300; i++) {
      uint32_t value = Av1SymbolValue(&r), range = r.SymbolRange;
      uint32_t cur = range, prev = range;
      int32_t want = -1;
      do {
        want++;
        prev = cur;
        cur = want == c.n - 1 ? 0 : TestEncoder::Cur(range, cdf, c.n, want);
      } while (value < cur);
      uint32_t left = prev - cur;
      ASSERT_EQ(Av1ReadSymbol(&r, cdf, c.n, false), want) << c.n << " " << i;
      ASSERT_EQ(r.SymbolRange, left << (15 - FloorLog2(left))) << c.n << " " << i;
    }
  }
}

TEST(Av1SymbolDecoder, ReadsPastTheEndGiveZeros) {
  // Tiles of every length up to 20 bytes decode exactly as the same bytes followed by explicit zeros,
  // through every refill path (bulk reads, byte reads, reads past the end), with the same end state.
  Rng rng{12345};
  for (size_t n = 0; n <= 20; n++) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng.Next());
    std::vector<uint8_t> padded = bytes;
    padded.resize(n + 64, 0);
    NAv1BitReader a = StartTile(bytes);
    NAv1BitReader b;
    Av1BitReaderInit(&b, padded.data(), padded.size());
    Av1InitSymbol(&b, static_cast<int64_t>(n), 0);
    uint16_t cdfA[5] = {8000, 16000, 24000, 32768, 0}, cdfB[5] = {8000, 16000, 24000, 32768, 0};
    for (int32_t i = 0; i < 60; i++) {
      ASSERT_EQ(Av1ReadLiteral(&a, 3), Av1ReadLiteral(&b, 3)) << n << " " << i;
      ASSERT_EQ(Av1ReadSymbol(&a, cdfA, 4, true), Av1ReadSymbol(&b, cdfB, 4, true)) << n << " " << i;
      ASSERT_EQ(Av1SymbolValue(&a), Av1SymbolValue(&b));
      ASSERT_EQ(Av1SymbolMaxBits(&a), Av1SymbolMaxBits(&b));
    }
  }
  // A long tile of ones decoded far past its end stays well-defined.
  NAv1BitReader t = StartTile({0xFF});
  for (int32_t i = 0; i < 100; i++) Av1ReadLiteral(&t, 16);
  EXPECT_FALSE(Av1ExitSymbol(&t));
}

}  // namespace
