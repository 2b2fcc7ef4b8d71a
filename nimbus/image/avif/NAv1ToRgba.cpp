#include "NAv1ToRgba.h"

#include <math.h>

#include "NAv1Decoder.h"
#include "image/NCicp.h"

namespace {

struct Coefficients {
  i64 crR, crG, cbG, cbB;  // 14-bit fixed point, 16384 = 1.0
};

struct LumaWeightRow {
  i32 matrix;
  double kr, kb;
};

// The matrix codes with fixed weights of red and blue (H.273); 10 is given BT.2020's non-constant
// luminance weights.
const LumaWeightRow kLumaWeights[] = {
    {1, 0.2126, 0.0722},  // BT.709
    {4, 0.30, 0.11},      // FCC 73.682
    {7, 0.212, 0.087},    // SMPTE 240M
    {9, 0.2627, 0.0593},  // BT.2020
    {10, 0.2627, 0.0593},
};

// Kr and Kb of code 12 from the chromaticities of the primaries and the white point, as H.273 derives them.
// Unspecified (and reserved) primaries are taken as BT.709's, the sRGB primaries the picture is shown in.
bool DerivedLumaWeights(i32 primaries, double* kr, double* kb) {
  NCicpPrimaries p;
  if (primaries < 0 || !CicpPrimaries(static_cast<u32>(primaries), &p)) CicpPrimaries(1, &p);
  const double zr = 1 - (p.rx + p.ry), zg = 1 - (p.gx + p.gy), zb = 1 - (p.bx + p.by), zw = 1 - (p.wx + p.wy);
  const double d =
      p.wy * (p.rx * (p.gy * zb - p.by * zg) + p.gx * (p.by * zr - p.ry * zb) + p.bx * (p.ry * zg - p.gy * zr));
  if (!(fabs(d) > 1e-12)) return false;
  *kr = p.ry * (p.wx * (p.gy * zb - p.by * zg) + p.wy * (p.bx * zg - p.gx * zb) + zw * (p.gx * p.by - p.bx * p.gy)) / d;
  *kb = p.by * (p.wx * (p.ry * zg - p.gy * zr) + p.wy * (p.gx * zr - p.rx * zg) + zw * (p.rx * p.gy - p.gx * p.ry)) / d;
  return true;
}

// The weights of red and blue (Kr, Kb) that a matrix code stands for; the unspecified and reserved codes
// take BT.601's. False for the codes that are not one linear matrix over Y'CbCr (YCgCo and its reversible
// forms, SMPTE ST 2085, chromaticity-derived constant luminance, ICtCp).
bool LumaWeights(i32 matrix, i32 primaries, double* kr, double* kb) {
  if (matrix == 12) return DerivedLumaWeights(primaries, kr, kb);
  if (matrix == 8 || matrix == 11 || (matrix >= 13 && matrix <= 16)) return false;
  *kr = 0.299;  // BT.601, BT.470 B/G
  *kb = 0.114;
  for (const LumaWeightRow& w : kLumaWeights)
    if (w.matrix == matrix) {
      *kr = w.kr;
      *kb = w.kb;
    }
  return true;
}

// The four conversion factors in 14-bit fixed point, rounded to the nearest: BT.709 gives 25802, -7670,
// -3069, 30402, BT.2020 24160, -9361, -2696, 30825 and BT.601 22970, -11700, -5638, 29032.
bool CoefficientsFor(i32 matrix, i32 primaries, Coefficients* k) {
  double kr, kb;
  if (!LumaWeights(matrix, primaries, &kr, &kb)) return false;
  const double kg = 1 - kr - kb;
  if (!(kr >= 0 && kb >= 0 && kg > 1e-6 && kr < 1 && kb < 1)) return false;
  k->crR = lround(2 * (1 - kr) * 16384);
  k->crG = lround(-2 * (1 - kr) * kr / kg * 16384);
  k->cbG = lround(-2 * (1 - kb) * kb / kg * 16384);
  k->cbB = lround(2 * (1 - kb) * 16384);
  return true;
}

u8 Clamp255(i64 v) { return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v); }

// x / 16384 rounded to the nearest, halves away from zero.
i64 Round14(i64 x) { return x >= 0 ? (x + 8192) >> 14 : -((8192 - x) >> 14); }

struct Scale {
  i32 bitDepth;
  bool full;
  i64 max, half, zero, yOff, yRange, cRange;
};

Scale MakeScale(i32 bitDepth, bool full) {
  const i32 s = bitDepth - 8;
  Scale sc;
  sc.bitDepth = bitDepth;
  sc.full = full;
  sc.max = (i64(1) << bitDepth) - 1;
  sc.half = sc.max >> 1;
  sc.zero = i64(1) << (bitDepth - 1);
  sc.yOff = i64(16) << s;
  sc.yRange = i64(219) << s;
  sc.cRange = i64(224) << s;
  return sc;
}

// A luma-range sample to 0..255 (grey, and each plane of an identity picture).
u8 LumaTo8(const Scale& sc, i64 v) {
  if (sc.full) return Clamp255(sc.bitDepth == 8 ? v : (v * 255 + sc.half) / sc.max);
  return Clamp255(((v - sc.yOff) * 255 + (sc.yRange >> 1)) / sc.yRange);
}

inline u16 At(const u16* plane, i32 stride, i32 col, i32 row) { return plane[i64(row) * stride + col]; }

inline i32 ClampIndex(i32 v, i32 n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

const u16* Samples(const NByteArray* plane) { return reinterpret_cast<const u16*>(BytesData(plane)); }

}  // namespace

u32 Av1ChromaSample(const u16* c, i32 cw, i32 ch, i32 stride, i32 x, i32 y, i32 lumaWidth, i32 lumaHeight,
                    u8 subsamplingX, u8 subsamplingY, u8 position) {
  (void)lumaHeight;
  auto sample = [&](i32 col, i32 row) -> u32 { return At(c, stride, ClampIndex(col, cw), ClampIndex(row, ch)); };
  if (!subsamplingX && !subsamplingY) return sample(x, y);
  const bool lastOddColumn = (lumaWidth & 1) && x == lumaWidth - 1;
  if (subsamplingX && !subsamplingY) {
    if (lastOddColumn) return sample(cw - 1, y);
    if (position == 2) return x % 2 == 0 ? sample(x / 2, y) : (sample((x - 1) / 2, y) + sample((x + 1) / 2, y) + 1) >> 1;
    const i32 k = (x - 1) >> 1;
    return x % 2 == 0 ? (sample(k, y) + 3 * sample(k + 1, y) + 2) >> 2 : (3 * sample(k, y) + sample(k + 1, y) + 2) >> 2;
  }
  i32 g, t;
  if (lastOddColumn) {
    g = cw - 1;
    t = 4;
  } else if (position == 1 || position == 2) {
    g = x >> 1;
    t = x % 2 == 0 ? 4 : 2;
  } else {
    g = (x - 1) >> 1;
    t = x % 2 == 0 ? 1 : 3;
  }
  i32 r, u;
  if (position == 2) {
    r = y >> 1;
    u = y % 2 == 0 ? 4 : 2;
  } else {
    r = (y - 1) >> 1;
    u = y % 2 == 0 ? 1 : 3;
  }
  const u32 below = t * sample(g, r + 1) + (4 - t) * sample(g + 1, r + 1);
  const u32 above = t * sample(g, r) + (4 - t) * sample(g + 1, r);
  return (below * (4 - u) + above * u + 8) >> 4;
}

bool Av1CanConvertMatrix(i32 matrix) {
  Coefficients k;
  return matrix == 0 || CoefficientsFor(matrix, 1, &k);
}

bool Av1ImageToRgba(const NAv1Image* image, NByteArray* output, i32 matrix, i32 primaries, i32 fullRange) {
  if (!image || !output) return false;
  const i64 w = image->width, h = image->height;
  const i64 limit = kAv1PixelLimit > 0 ? kAv1PixelLimit : i64(1) << 28;
  if (w <= 0 || h <= 0 || w > 65536 || h > 65536 || w * h > limit || w * h * 4 > 0x7FFFFFFF) return false;
  if (BytesSize(&image->planes[0]) == 0) return false;
  const i32 depth = image->bitDepth;
  if (depth != 8 && depth != 10 && depth != 12) return false;
  if (matrix < 0) matrix = image->matrixCoefficients;
  if (primaries < 0) primaries = image->colorPrimaries;
  Coefficients k = {};
  // A colour picture whose matrix the conversion cannot do is refused before any output is made.
  if (!image->monochrome && matrix != 0 && !CoefficientsFor(matrix, primaries, &k)) return false;
  const bool full = fullRange < 0 ? image->fullRange != 0 : fullRange != 0;

  NByteArray fresh = BytesSized(static_cast<u32>(w * h * 4), false);
  BytesRelease(output);
  *output = fresh;
  if (BytesSize(output) != static_cast<u32>(w * h * 4)) return false;
  u8* out = BytesChars(output);
  const Scale sc = MakeScale(depth, full);
  const u16* yp = Samples(&image->planes[0]);
  const i32 ys = image->planeStride[0];

  if (image->monochrome) {
    for (i64 i = 0; i < h; ++i)
      for (i64 j = 0; j < w; ++j) {
        const u8 grey = LumaTo8(sc, At(yp, ys, static_cast<i32>(j), static_cast<i32>(i)));
        u8* px = out + 4 * (i * w + j);
        px[0] = px[1] = px[2] = grey;
        px[3] = 255;
      }
    return true;
  }
  if (BytesSize(&image->planes[1]) == 0 || BytesSize(&image->planes[2]) == 0) return false;
  const u16* up = Samples(&image->planes[1]);
  const u16* vp = Samples(&image->planes[2]);
  for (i32 i = 0; i < h; ++i) {
    for (i32 j = 0; j < w; ++j) {
      const i64 y = At(yp, ys, j, i);
      const i64 cb = Av1ChromaSample(up, image->planeWidth[1], image->planeHeight[1], image->planeStride[1], j, i,
                                     static_cast<i32>(w), static_cast<i32>(h), image->subsamplingX,
                                     image->subsamplingY, image->chromaSamplePosition);
      const i64 cr = Av1ChromaSample(vp, image->planeWidth[2], image->planeHeight[2], image->planeStride[2], j, i,
                                     static_cast<i32>(w), static_cast<i32>(h), image->subsamplingX,
                                     image->subsamplingY, image->chromaSamplePosition);
      u8* px = out + 4 * (i64(i) * w + j);
      px[3] = 255;
      if (matrix == 0) {  // identity: G in the Y plane, B in U, R in V
        px[0] = LumaTo8(sc, cr);
        px[1] = LumaTo8(sc, y);
        px[2] = LumaTo8(sc, cb);
        continue;
      }
      i64 y14, cb8, cr8;
      if (full && depth == 8) {
        y14 = y * 16384;
        cb8 = cb - 128;
        cr8 = cr - 128;
      } else if (full) {
        y14 = (y * 4177920 + sc.half) / sc.max;
        cb8 = ((cb - sc.zero) * 255) / sc.max;
        cr8 = ((cr - sc.zero) * 255) / sc.max;
      } else {
        y14 = ((y - sc.yOff) * 4177920 + (sc.yRange >> 1)) / sc.yRange;
        cb8 = ((cb - sc.zero) * 255) / sc.cRange;
        cr8 = ((cr - sc.zero) * 255) / sc.cRange;
      }
      px[0] = Clamp255(Round14(y14 + k.crR * cr8));
      px[1] = Clamp255(Round14(y14 + k.crG * cr8 + k.cbG * cb8));
      px[2] = Clamp255(Round14(y14 + k.cbB * cb8));
    }
  }
  return true;
}
