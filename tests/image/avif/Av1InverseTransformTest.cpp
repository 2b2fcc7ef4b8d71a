// The inverse transforms against floating-point evaluations of the transforms they implement, the
// lossless Walsh-Hadamard path by an exact round trip, and dequantisation with reconstruction.
// test-option: timeout:240
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "Av1ClearedFrame.h"
#include "Av1CpuLevels.h"
#include "ExpectedSkip.h"
#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1InverseTransform.h"
#include "image/avif/NAv1Reconstruct.h"
#include "image/avif/NAv1Tables.h"

namespace {

const double kPi = 3.14159265358979323846;

// The unnormalised inverse DCT the integer kernel approximates: the DC basis carries 1/sqrt(2).
std::vector<double> FloatIdct(const std::vector<double>& X) {
  size_t N = X.size();
  std::vector<double> x(N, 0.0);
  for (size_t n = 0; n < N; n++) {
    for (size_t k = 0; k < N; k++) {
      double c = k == 0 ? sqrt(0.5) : 1.0;
      x[n] += X[k] * c * cos(kPi * (2.0 * n + 1) * k / (2.0 * N));
    }
  }
  return x;
}

// The inverse ADSTs: a sine transform over 9 for 4 points, the odd-odd sine transform for 8 and 16.
std::vector<double> FloatIadst(const std::vector<double>& X) {
  size_t N = X.size();
  std::vector<double> x(N, 0.0);
  for (size_t n = 0; n < N; n++) {
    for (size_t k = 0; k < N; k++) {
      double basis = N == 4 ? (2.0 * sqrt(2.0) / 3.0) * sin(kPi * (n + 1) * (2.0 * k + 1) / 9.0)
                            : sin(kPi * (2.0 * n + 1) * (2.0 * k + 1) / (4.0 * N));
      x[n] += X[k] * basis;
    }
  }
  return x;
}

TEST(Av1InverseTransform, KernelsMatchTheirTransforms) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> value(-3000, 3000);
  struct Case {
    bool adst;
    int32_t n;
  };
  const Case cases[] = {{false, 2}, {false, 3}, {false, 4}, {false, 5}, {false, 6}, {true, 2}, {true, 3}, {true, 4}};
  for (const Case& c : cases) {
    int32_t N = 1 << c.n;
    for (int trial = 0; trial < 20; trial++) {
      int32_t T[64];
      std::vector<double> X(N);
      for (int32_t i = 0; i < N; i++) {
        T[i] = (trial == 0) ? (i == trial ? 4000 : 0) : value(rng);  // the first trial is a lone DC
        X[i] = T[i];
      }
      std::vector<double> want = c.adst ? FloatIadst(X) : FloatIdct(X);
      if (c.adst) {
        Av1InverseAdst(T, c.n, 24);
      } else {
        Av1InverseDct(T, c.n, 24);
      }
      for (int32_t i = 0; i < N; i++) {
        // Each of up to a dozen stages rounds.
        EXPECT_NEAR(T[i], want[i], 2.0 + N / 4.0) << (c.adst ? "adst " : "dct ") << N << " at " << i;
      }
    }
  }
}

TEST(Av1InverseTransform, StagesClampToTheirRange) {
  int32_t T[64] = {};
  T[0] = 1 << 20;
  Av1InverseDct(T, 3, 16);  // the first butterfly's product is far beyond 16 bits
  for (int32_t i = 0; i < 8; i++) {
    EXPECT_LE(T[i], 32767);
    EXPECT_GE(T[i], -32768);
  }
}

struct Block {
  NAv1Decoder d;
  Block(int32_t bitDepth, bool lossless, int32_t txType) {
    Av1DecoderInit(&d);
    d.seq.BitDepth = static_cast<uint8_t>(bitDepth);
    d.seq.NumPlanes = 1;
    d.Lossless = lossless;
    d.PlaneTxType = txType;
  }
  ~Block() { Av1DecoderRelease(&d); }
};

// Two-dimensional DCT_DCT over every transform size against the float transforms with the same
// scaling: rectangular 2:1 rows by 1/sqrt(2), the row shift, then the column shift of 4.
TEST(Av1InverseTransform, TwoDimensionalDctEverySize) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> value(-200, 200);
  for (int32_t txSz = 0; txSz < Av1::TX_SIZES_ALL; txSz++) {
    Block b(8, false, Av1::DCT_DCT);
    int32_t log2W = Av1::Tx_Width_Log2[txSz], log2H = Av1::Tx_Height_Log2[txSz];
    int32_t w = 1 << log2W, h = 1 << log2H;
    std::vector<double> rows(static_cast<size_t>(w * h));
    b.d.coefRows = h < 6 ? h : 6;
    for (int32_t i = 0; i < (h < 32 ? h : 32); i++) {
      for (int32_t j = 0; j < (w < 32 ? w : 32); j++) b.d.Dequant[i * 32 + j] = (i + j < 6) ? value(rng) * 8 : 0;
    }
    double rect = (log2W - log2H == 1 || log2H - log2W == 1) ? sqrt(0.5) : 1.0;
    double rowScale = rect / (1 << Av1::Transform_Row_Shift[txSz]);
    for (int32_t i = 0; i < h; i++) {
      std::vector<double> X(static_cast<size_t>(w), 0.0);
      for (int32_t j = 0; j < w; j++) X[j] = (i < 32 && j < 32) ? b.d.Dequant[i * 32 + j] * rowScale : 0.0;
      std::vector<double> x = FloatIdct(X);
      for (int32_t j = 0; j < w; j++) rows[i * w + j] = x[j];
    }
    Av1InverseTransform(&b.d, txSz);
    for (int32_t j = 0; j < w; j++) {
      std::vector<double> X(static_cast<size_t>(h));
      for (int32_t i = 0; i < h; i++) X[i] = rows[i * w + j];
      std::vector<double> x = FloatIdct(X);
      for (int32_t i = 0; i < h; i++) {
        ASSERT_NEAR(b.d.Residual[i * 64 + j], x[i] / 16.0, 2.0) << "txSz " << txSz << " at " << i << "," << j;
      }
    }
  }
}

// One 1-D inverse WHT step undone, so that a chosen residual can be turned into coefficients.
void ForwardWhtStep(int32_t* v) {
  int32_t a1 = v[0] + v[1], d1 = v[3] - v[2];
  int32_t e = (a1 - d1) >> 1;
  int32_t b0 = e - v[1], c0 = e - v[2];
  v[0] = a1 - c0;
  v[1] = c0;
  v[2] = d1 + b0;
  v[3] = b0;
}

TEST(Av1InverseTransform, LosslessWalshHadamardIsExact) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int32_t> value(-255, 255);
  for (int trial = 0; trial < 50; trial++) {
    int32_t R[4][4];
    for (auto& row : R) {
      for (int32_t& v : row) v = value(rng);
    }
    int32_t M[4][4];
    for (int32_t j = 0; j < 4; j++) {  // undo the columns, then the rows (whose input was shifted by 2)
      int32_t col[4] = {R[0][j], R[1][j], R[2][j], R[3][j]};
      ForwardWhtStep(col);
      for (int32_t i = 0; i < 4; i++) M[i][j] = col[i];
    }
    Block b(8, true, Av1::DCT_DCT);
    for (int32_t i = 0; i < 4; i++) {
      ForwardWhtStep(M[i]);
      for (int32_t j = 0; j < 4; j++) b.d.Dequant[i * 32 + j] = M[i][j] * 4;
    }
    b.d.coefRows = 4;
    Av1InverseTransform(&b.d, Av1::TX_4X4);
    for (int32_t i = 0; i < 4; i++) {
      for (int32_t j = 0; j < 4; j++) ASSERT_EQ(b.d.Residual[i * 64 + j], R[i][j]) << trial;
    }
  }
}

// A frame of flat samples for reconstruction tests.
void MakeFrame(Block* b) {
  b->d.MiCols = b->d.MiRows = 16;
  b->d.UpscaledWidth = b->d.FrameWidth = b->d.FrameHeight = 64;
  ASSERT_TRUE(Av1AllocClearedFrameBuffers(&b->d));
  for (int32_t y = 0; y < 64; y++) {
    for (int32_t x = 0; x < 64; x++) b->d.CurrFrame[0][y * b->d.planeStride[0] + x] = 128;
  }
}

TEST(Av1Reconstruct, FlippedTypesMirrorTheResidual) {
  Block plain(8, false, Av1::ADST_ADST);
  Block flipped(8, false, Av1::FLIPADST_FLIPADST);
  MakeFrame(&plain);
  MakeFrame(&flipped);
  for (Block* b : {&plain, &flipped}) {
    NAv1CoefLayout layout = Av1CoefLayout(&b->d);
    Av1StoreCoefficient(&b->d, layout, 0, 0, 900);
    Av1StoreCoefficient(&b->d, layout, 0, 1, -360);
    Av1StoreCoefficient(&b->d, layout, 1, 0, 210);
    b->d.coefRows = b->d.coefCols = 2;
    Av1Reconstruct(&b->d, 0, 8, 16, Av1::TX_8X8);
  }
  int32_t stride = plain.d.planeStride[0];
  bool changed = false;
  for (int32_t i = 0; i < 8; i++) {
    for (int32_t j = 0; j < 8; j++) {
      uint16_t p = plain.d.CurrFrame[0][(16 + i) * stride + 8 + j];
      EXPECT_EQ(p, flipped.d.CurrFrame[0][(16 + 7 - i) * stride + 8 + 7 - j]);
      changed |= p != 128;
    }
  }
  EXPECT_TRUE(changed);
  EXPECT_EQ(plain.d.CurrFrame[0][16 * stride + 7], 128);  // nothing outside the block
  // The coefficients are cleared for the next block.
  for (int32_t i = 0; i < 32 * 32; i++) ASSERT_TRUE(plain.d.Dequant[i] == 0 && plain.d.DequantT[i] == 0) << i;
}

TEST(Av1Reconstruct, Dequantisation) {
  struct Case {
    int32_t txSz, bitDepth, level;
    int32_t want;  // at position 1 (an AC position)
  };
  // base_q_idx 100: AC quantizer 8-bit 101 (Ac_Qlookup[0][100]); 10-bit 402.
  const int32_t q8 = Av1::Ac_Qlookup[0][100], q10 = Av1::Ac_Qlookup[1][100];
  const Case cases[] = {
      {Av1::TX_8X8, 8, 5, 5 * q8},
      {Av1::TX_32X32, 8, 5, 5 * q8 / 2},
      {Av1::TX_64X64, 8, -5, -(5 * q8 / 4)},
      {Av1::TX_16X64, 10, 3, 3 * q10 / 2},
      // The product keeps its low 24 bits, then is clamped to BitDepth + 8 signed bits.
      {Av1::TX_8X8, 8, (1 << 24) / q8 + 1, static_cast<int32_t>((((1 << 24) / q8 + 1) * q8) & 0xFFFFFF)},
      {Av1::TX_8X8, 8, 200000, 32767},
      {Av1::TX_8X8, 8, -200000, -32768},
  };
  for (const Case& c : cases) {
    Block b(c.bitDepth, false, Av1::DCT_DCT);
    b.d.base_q_idx = 100;
    NAv1Dequantiser q;
    Av1DequantiserInit(&q, &b.d, 0, c.txSz);
    EXPECT_EQ(Av1Dequantise(&q, 1, c.level), c.want) << c.txSz << " " << c.level;
  }
}

// The transform types a block of txSz can have: every type up to 16 x 16, DCT_DCT and IDTX with a
// 32-sample side, DCT_DCT alone with a 64-sample side.
std::vector<int32_t> TypesOf(int32_t txSz) {
  int32_t side = Av1::Tx_Width[txSz] > Av1::Tx_Height[txSz] ? Av1::Tx_Width[txSz] : Av1::Tx_Height[txSz];
  if (side == 64) return {Av1::DCT_DCT};
  if (side == 32) return {Av1::DCT_DCT, Av1::IDTX};
  std::vector<int32_t> all;
  for (int32_t t = 0; t < Av1::TX_TYPES; t++) all.push_back(t);
  return all;
}

// A pair of decoders of one depth, the portable transforms in one and the selected table's in the other,
// that reconstruct the same block and compare every sample of the frame. One pair serves many blocks:
// each must leave nothing behind for the next (checked), and buffers made anew for each block took most
// of the tests' time.
struct TransformPair {
  Block ref, vec;
  int32_t bitDepth, stride = 0, blocks = 0;
  explicit TransformPair(int32_t depth)
      : ref(depth, false, Av1::DCT_DCT), vec(depth, false, Av1::DCT_DCT), bitDepth(depth) {
    ref.d.dsp = Av1DspPortable();
    MakeFrame(&ref);
    MakeFrame(&vec);
    stride = ref.d.planeStride[0];
  }
  // Whether the selected table has a vector transform for this depth (else both sides are portable).
  bool HasVectorTransform() { return Av1CoefLayout(&vec.d) != kAv1CoefRows; }
  // The block of txSz and type at (0, 0) from coefficients (i, j) < (rows, cols) over the predicted
  // samples, in both decoders: the same samples, and nothing left behind.
  template <typename Coefficient, typename Sample>
  void Check(int32_t txSz, int32_t type, int32_t rows, int32_t cols, Coefficient coefficient, Sample sample,
             const char* what, int32_t which) {
    ref.d.PlaneTxType = vec.d.PlaneTxType = type;
    NAv1CoefLayout layout = Av1CoefLayout(&vec.d);
    for (int32_t i = 0; i < rows; i++) {
      for (int32_t j = 0; j < cols; j++) {
        int32_t v = coefficient(i, j);
        Av1StoreCoefficient(&ref.d, kAv1CoefRows, i, j, v);
        Av1StoreCoefficient(&vec.d, layout, i, j, v);
      }
    }
    for (int32_t y = 0; y < 64; y++) {
      for (int32_t x = 0; x < 64; x++) ref.d.CurrFrame[0][y * stride + x] = vec.d.CurrFrame[0][y * stride + x] = sample(x, y);
    }
    for (Block* b : {&ref, &vec}) {
      b->d.coefRows = rows;
      b->d.coefCols = cols;
      Av1Reconstruct(&b->d, 0, 0, 0, txSz);
    }
    for (int32_t y = 0; y < 64; y++) {
      for (int32_t x = 0; x < 64; x++) {
        ASSERT_EQ(vec.d.CurrFrame[0][y * stride + x], ref.d.CurrFrame[0][y * stride + x])
            << bitDepth << " bits, txSz " << txSz << " type " << type << " " << what << " " << which << " at " << y
            << "," << x;
      }
    }
    for (int32_t i = 0; i < 32 * 32; i++) {
      ASSERT_TRUE(vec.d.DequantT[i] == 0 && vec.d.Dequant[i] == 0) << "left behind at " << i;
    }
    blocks++;
  }
};

// The vector transforms against the portable ones, sample for sample, at 8 and 10 bits, for every size
// and type: random coded corners (down to one coefficient), coefficients across the whole range the
// dequantiser gives (BitDepth + 8 signed bits, which drives every stage into its clamps) and moderate
// ones, over random predictions. A DCT's DC alone (which the 10-bit vector code adds as one value) also
// takes values at the ends of that range, halves and thirds of it and a run of small ones across the
// roundings' steps, over predictions spread across the sample range (so that the sums clip at both ends).
TEST(Av1Reconstruct, VectorTransformsMatchThePortableOnes) {
  std::mt19937 rng(29);
  int32_t blocks = 0;
  for (int32_t bitDepth : {8, 10}) {
    TransformPair pair(bitDepth);
    if (!pair.HasVectorTransform()) continue;
    auto randomSample = [&](int32_t, int32_t) { return static_cast<uint16_t>(rng() % (1u << bitDepth)); };
    int32_t full = 1 << (bitDepth + 7);
    std::vector<int32_t> dcs = {full - 1, -full, full / 2, -full / 2, full / 3, -full / 3, full / 5, 1, -1};
    for (int32_t k = 0; k < 40; k++) dcs.push_back(37 * k - 700);
    for (int32_t txSz = 0; txSz < Av1::TX_SIZES_ALL; txSz++) {
      int32_t w = Av1::Tx_Width[txSz], h = Av1::Tx_Height[txSz];
      int32_t cw = w < 32 ? w : 32, ch = h < 32 ? h : 32;
      for (int32_t type : TypesOf(txSz)) {
        for (int32_t trial = 0; trial < 12; trial++) {
          int32_t rows = 1 + static_cast<int32_t>(rng() % ch), cols = 1 + static_cast<int32_t>(rng() % cw);
          if (trial < 2) rows = cols = 1;
          int32_t range = trial % 3 == 0 ? full : trial % 3 == 1 ? full >> 4 : full >> 7;
          auto randomCoefficient = [&](int32_t, int32_t) {
            int32_t v = static_cast<int32_t>(rng() % (2 * static_cast<uint32_t>(range))) - range;
            return rng() % 4 == 0 ? 0 : v;
          };
          pair.Check(txSz, type, rows, cols, randomCoefficient, randomSample, "trial", trial);
        }
        if (type != Av1::DCT_DCT) continue;
        for (int32_t dc : dcs) {
          auto spread = [&](int32_t x, int32_t y) { return static_cast<uint16_t>((37 * x + 11 * y) % (1 << bitDepth)); };
          pair.Check(txSz, type, 1, 1, [&](int32_t, int32_t) { return dc; }, spread, "DC", dc);
        }
      }
    }
    blocks += pair.blocks;
  }
  if (blocks == 0) EXPECTED_SKIP("no vector transform on this processor");
}

// Blocks that code only a top-left corner (most do) take kernels that know the inputs past the corner
// are zero; a corner one row or column larger than such a kernel covers must take a longer one. So
// corners of 4, 8 and 16 rows and columns and one more, at every level, both depths, every size and
// type: random coefficients at the ends of the dequantiser's range, across it and in a moderate part of
// it, with the corner's last row and last column never zero (a coefficient there decides the kernel).
TEST(Av1Reconstruct, CodedCornersMatchThePortableTransformsAtEveryLevel) {
  std::mt19937 rng(31);
  int32_t blocks = 0;
  for (const Av1CpuLevel& level : kAv1CpuLevels) {
    SetCpuFeatureMask(level.mask);
    for (int32_t bitDepth : {8, 10}) {
      TransformPair pair(bitDepth);
      pair.vec.d.dsp = Av1DspSelect();
      if (!pair.HasVectorTransform()) continue;
      int32_t full = 1 << (bitDepth + 7);
      auto randomSample = [&](int32_t, int32_t) { return static_cast<uint16_t>(rng() % (1u << bitDepth)); };
      for (int32_t txSz = 0; txSz < Av1::TX_SIZES_ALL; txSz++) {
        int32_t w = Av1::Tx_Width[txSz], h = Av1::Tx_Height[txSz];
        std::vector<int32_t> rowCounts, colCounts;
        for (int32_t n : {1, 4, 5, 8, 9, 16, 17}) {
          if (n <= h && n <= 32) rowCounts.push_back(n);
          if (n <= w && n <= 32) colCounts.push_back(n);
        }
        for (int32_t type : TypesOf(txSz)) {
          for (int32_t rows : rowCounts) {
            for (int32_t cols : colCounts) {
              auto coefficient = [&](int32_t i, int32_t j) {
                uint32_t pick = rng() % 4;
                int32_t range = pick == 2 ? full >> 5 : full;
                int32_t v = static_cast<int32_t>(rng() % (2u * range)) - range;
                if (pick < 2) v = pick == 0 ? full - 1 : -full;
                bool edge = i == rows - 1 || j == cols - 1;
                return edge || rng() % 3 != 0 ? v : 0;
              };
              pair.Check(txSz, type, rows, cols, coefficient, randomSample, level.name, rows * 100 + cols);
            }
          }
        }
      }
      blocks += pair.blocks;
    }
  }
  SetCpuFeatureMask(0xFFFFFFFFu);
  if (blocks == 0) EXPECTED_SKIP("no vector transform on this processor");
}

}  // namespace
