/*
 * Turns RGBA bytes into sRGB in place by one shared scheme: a curve per channel takes the stored
 * byte to linear light, a 3 x 3 matrix takes linear source RGB to linear sRGB, and an encoder
 * brings the result back to bytes. ICC profiles supply curves and colorants directly, while
 * chromaticities and code points go through PrimariesToSrgbMatrix, which also adapts the white.
 * Both routes then ask LooksLikeSrgb whether there is anything to do, and otherwise end in
 * TransformRgbaToSrgb. Parsing and checking come before the first pixel write, so a false result
 * means untouched pixels.
 */
#include "NColorProfile.h"

#include <math.h>
#include <string.h>

#include "NClasses/NMemory.h"
#include "NCicp.h"
#include "NImageBytes.h"

namespace {

typedef float Matrix[9];  // row-major 3 x 3
typedef float Curve[256];

// For XYZ relative to a D50 white, which is how ICC profiles store their colorants.
const Matrix kXyzD50ToSrgb = {3.1338561f, -1.6168667f, -0.4906146f, -0.9787684f, 1.9161415f,
                              0.033454f,  0.0719453f,  -0.2289914f, 1.4052427f};
// For XYZ already adapted to D65, the state PrimariesToSrgbMatrix reaches before its last step.
const Matrix kXyzD65ToSrgb = {3.2404542f, -1.5371385f, -0.4985314f, -0.969266f, 1.8760108f,
                              0.041556f,  0.0556434f,  -0.2040259f, 1.0572252f};
// XYZ to the cone-like space in which white adaptation is a plain gain per component; the inverse
// follows.
const Matrix kBradford = {0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f, 1.0296f};
const Matrix kBradfordInverse = {0.9869929f, -0.1470543f, 0.1599627f, 0.4323053f, 0.5183603f,
                                 0.0492912f, -0.0085287f, 0.0400428f, 0.9684867f};
const float kD65White[3] = {0.95047f, 1.0f, 1.08883f};

constexpr i64 kMaxProfile = i64(1) << 30;

// The product goes through t, so out may be the same matrix as a or b; PrimariesToSrgbMatrix
// multiplies in place this way. In the result, b acts on a vector first and a second.
void Multiply(const Matrix a, const Matrix b, Matrix out) {
  Matrix t;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
  memcpy(out, t, sizeof(Matrix));
}

// Here out must not overlap v, since each row still reads all of v after earlier rows are written.
void Apply(const Matrix m, const float v[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r * 3] * v[0] + m[r * 3 + 1] * v[1] + m[r * 3 + 2] * v[2];
}

void SrgbCurve(Curve c) {
  for (int j = 0; j < 256; ++j) c[j] = SrgbToLinear(j / 255.0f);
}

// The two ends are set outright, so black and white are exact for any gamma. Callers keep gamma
// within (0.01, 32].
void GammaCurve(Curve c, float gamma) {
  c[0] = 0;
  c[255] = 1;
  for (int j = 1; j < 255; ++j) c[j] = powf(j / 255.0f, gamma);
}

bool GammaUsable(float g) { return isfinite(g) && g > 0.01f && g <= 32.0f; }

// Whether a curve is the sRGB curve: every level, taken to linear light and encoded again as sRGB, comes
// back within a quarter of a level (a profile's sampled or parametric sRGB curve does). A gamma of 2.2 is
// close at mid grey, yet several levels off in the shadows, so it is converted.
bool CurveIsSrgb(const float* curve) {
  // The comparison is negated so that a NaN difference counts as a mismatch.
  for (int j = 0; j < 256; ++j)
    if (!(fabsf(LinearToSrgb(curve[j]) * 255.0f - static_cast<float>(j)) <= 0.25f)) return false;
  return true;
}

// An effectively sRGB conversion: the matrix near the identity and every curve the sRGB curve.
bool LooksLikeSrgb(const Matrix m, const float* const curves[3]) {
  for (int i = 0; i < 9; ++i) {
    // Indices 0, 4 and 8 are the diagonal of the row-major matrix.
    float want = i % 4 == 0 ? 1.0f : 0.0f;
    if (fabsf(m[i] - want) > 0.02f) return false;
  }
  for (int k = 0; k < 3; ++k)
    if (!CurveIsSrgb(curves[k])) return false;
  return true;
}

// A profile's curves and matrix can make a value that is not a number; it encodes as black, like any
// value at or below zero, and never reaches a conversion to an integer.
u8 EncodeDirect(float l) {
  if (!(l > 0)) return 0;
  if (l >= 1) return 255;
  // The linear segment of sRGB: 3294.6 is 12.92 * 255, and 0.5 rounds. For l = 0.001 this is 3.79,
  // so level 3.
  if (l <= 0.0031308f) return static_cast<u8>(l * 3294.6f + 0.5f);
  float v = (1.055f * powf(l, 1.0f / 2.4f) - 0.055f) * 255.0f + 0.5f;
  return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<u8>(v);
}

// Same result as EncodeDirect to within the table's resolution, without powf. The table is indexed
// by the square root of l, which spends more entries on dark values: l = 0.25 gives index 2048,
// whose entry is level 137. The steep linear segment is still computed directly.
inline u8 EncodeTabled(float l, const u8* table) {
  if (!(l > 0)) return 0;
  if (l >= 1) return 255;
  if (l <= 0.0031308f) return static_cast<u8>(l * 3294.6f + 0.5f);
  float s = sqrtf(l) * 4096.0f + 0.5f;
  i32 i = s >= 4096.0f ? 4096 : static_cast<i32>(s);
  return table[i];
}

// Looks up, multiplies and encodes each pixel in place; byte 3 of a pixel is never written. Short
// runs do not build the table, and if its allocation fails the pixels are encoded directly, so
// memory shortage costs speed and not the conversion.
void TransformRgbaToSrgb(const Matrix m, const float* const curves[3], u8* rgba, i32 count) {
  u8* table = nullptr;
  if (count >= 256) {
    table = static_cast<u8*>(MemAlloc(4097));
    if (table)
      for (i32 i = 0; i <= 4096; ++i) {
        // Squaring undoes the square root that EncodeTabled takes to find its index. There are
        // 4097 entries because index 4096 is reachable.
        float f = i / 4096.0f;
        table[i] = EncodeDirect(f * f);
      }
  }
  for (i32 p = 0; p < count; ++p) {
    u8* px = rgba + i64(p) * 4;
    // All three channels are read before any is written, because each output depends on all three
    // inputs.
    float lin[3] = {curves[0][px[0]], curves[1][px[1]], curves[2][px[2]]}, out[3];
    Apply(m, lin, out);
    for (int k = 0; k < 3; ++k) px[k] = table ? EncodeTabled(out[k], table) : EncodeDirect(out[k]);
  }
  MemFree(table);
}

struct IccHeader {
  u32 size, cmm, deviceClass, colorSpace, connectionSpace, platform, creator, tagCount;
  u8 versionMajor, versionMinor;
};

// Needs 132 bytes: the 128-byte header and the tag count. The last check holds the tag table, 12
// bytes an entry, against the size the profile declares (10 tags need 252); ApplyIccProfile checks
// it against the bytes really present.
bool ReadIccHeader(const u8* p, i32 length, IccHeader* h) {
  if (length < 132 || length > kMaxProfile || memcmp(p + 36, "acsp", 4) != 0) return false;
  h->size = ImageLoadBe32(p);
  h->cmm = ImageLoadBe32(p + 4);
  h->versionMajor = p[8];
  h->versionMinor = p[9];
  h->deviceClass = ImageLoadBe32(p + 12);
  h->colorSpace = ImageLoadBe32(p + 16);
  h->connectionSpace = ImageLoadBe32(p + 20);
  h->platform = ImageLoadBe32(p + 40);
  h->creator = ImageLoadBe32(p + 80);
  h->tagCount = ImageLoadBe32(p + 128);
  if (h->size < 132 || h->size > kMaxProfile || h->tagCount > 100000) return false;
  return u64(h->size) >= 132 + 12 * u64(h->tagCount);
}

// Signed fixed point with 16 fraction bits: 0x00010000 is 1.0 and 0xFFFF8000 is -0.5.
float S15Fixed16(const u8* p) { return static_cast<i32>(ImageLoadBe32(p)) / 65536.0f; }

// The sum is made in 64 bits, since in 32 bits an offset of 0xFFFFFFF0 with size 0x20 would wrap
// to 0x10 and pass.
bool TagInside(i32 length, u32 offset, u32 size) { return u64(offset) + size <= u64(length); }

// An XYZ tag is a 4-byte type, 4 reserved bytes and three fixed-point numbers, hence the minimum
// of 20 bytes.
bool ReadIccXyz(const u8* profile, i32 length, u32 offset, u32 size, float xyz[3]) {
  if (size < 20 || !TagInside(length, offset, size)) return false;
  const u8* t = profile + offset;
  if (memcmp(t, "XYZ ", 4) != 0) return false;
  for (int k = 0; k < 3; ++k) xyz[k] = S15Fixed16(t + 8 + 4 * k);
  return true;
}

// The count n selects the form: 0 is the identity, 1 a single gamma, and more a table of 16-bit
// samples spread evenly over the input range. BuildTrcCurve has already made sure of the 12 bytes
// that hold the count.
bool BuildCurv(const u8* t, u32 size, Curve c) {
  u32 n = ImageLoadBe32(t + 8);
  if (n > 65536 || u64(size) < 12 + 2 * u64(n)) return false;
  if (n == 0) {
    for (int j = 0; j < 256; ++j) c[j] = j / 255.0f;
    return true;
  }
  if (n == 1) {
    // The gamma has 8 fraction bits, so 0x0233 is 563 / 256, about 2.2.
    float g = ImageLoadBe16(t + 12) / 256.0f;
    if (!GammaUsable(g)) return false;
    GammaCurve(c, g);
    return true;
  }
  for (int j = 0; j < 256; ++j) {
    // Position of level j among the samples. With n = 3, level 64 falls at 0.502, about halfway
    // between samples 0 and 1.
    float x = j / 255.0f * static_cast<float>(n - 1);
    u32 k = static_cast<u32>(x);
    float v;
    if (k < n - 1) {
      float a = ImageLoadBe16(t + 12 + 2 * k), b = ImageLoadBe16(t + 14 + 2 * k);
      v = a + (b - a) * (x - static_cast<float>(k));
    } else {
      // Level 255 lands on the last sample, which has no right neighbour to interpolate with.
      v = ImageLoadBe16(t + 12 + 2 * (n - 1));
    }
    c[j] = v / 65535.0f;
  }
  return true;
}

// Evaluates one of the five parametric forms at each level. The sizes in kSizes are the 12 bytes
// before the parameters plus 4 for each one, so type 3 with five parameters needs 32.
bool BuildPara(const u8* t, u32 size, Curve c) {
  static const u32 kParams[5] = {1, 3, 4, 5, 7};
  static const u32 kSizes[5] = {16, 24, 28, 32, 40};
  u32 type = ImageLoadBe16(t + 8);
  if (type > 4 || size < kSizes[type]) return false;
  float p[7] = {0, 0, 0, 0, 0, 0, 0};
  for (u32 i = 0; i < kParams[type]; ++i) {
    p[i] = S15Fixed16(t + 12 + 4 * i);
    if (!isfinite(p[i]) || fabsf(p[i]) >= 1e30f) return false;
  }
  float g = p[0], a = p[1], b = p[2], cc = p[3], d = p[4], e = p[5], f = p[6];
  if (!GammaUsable(g)) return false;
  // Bases at or below zero give 0, because powf of a negative base with a fractional exponent is
  // NaN.
  auto P = [g](float v) { return v > 0 ? powf(v, g) : 0.0f; };
  for (int j = 0; j < 256; ++j) {
    float x = j / 255.0f, y;
    switch (type) {
      case 0: y = P(x); break;
      // The power part starts where a * x + b reaches zero, at -b / a; a zero a is tested first to
      // avoid the division.
      case 1: y = a != 0 && x >= -b / a ? P(a * x + b) : 0; break;
      case 2: y = a != 0 && x >= -b / a ? P(a * x + b) + cc : cc; break;
      // A power curve from d upward and a straight line below it. With sRGB's own parameters, d =
      // 0.04045, level 10 is 0.0392 and takes the line.
      case 3: y = x >= d ? P(a * x + b) : cc * x; break;
      default: y = x >= d ? P(a * x + b) + e : cc * x + f; break;
    }
    // Keeps entries within 0 to 1; infinity and NaN both become 0.
    c[j] = !isfinite(y) ? 0 : y < 0 ? 0 : y > 1 ? 1 : y;
  }
  return true;
}

// Fills the curve from a TRC tag, or leaves it untouched and answers false when the tag is unusable.
bool BuildTrcCurve(const u8* profile, i32 length, u32 offset, u32 size, Curve c) {
  // Both builders read fields at offset 8 before checking the size further, so at least 12 bytes
  // must be there.
  if (size <= 11 || !TagInside(length, offset, size)) return false;
  const u8* t = profile + offset;
  Curve tmp;
  bool ok = false;
  if (memcmp(t, "curv", 4) == 0) ok = BuildCurv(t, size, tmp);
  else if (memcmp(t, "para", 4) == 0) ok = BuildPara(t, size, tmp);
  if (ok) memcpy(c, tmp, sizeof(Curve));
  return ok;
}

// Inverse as the adjugate divided by the determinant. A determinant below 1e-6 in size is refused,
// as happens when the three primaries lie on one line.
bool Invert(const Matrix m, Matrix out, float* det) {
  float a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  // Cofactors of the first row, used for the determinant and again as the first column of the
  // inverse.
  float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  *det = a * A + b * B + c * C;
  if (!isfinite(*det) || fabsf(*det) < 1e-6f) return false;
  float s = 1.0f / *det;
  out[0] = A * s;
  out[1] = -(b * i - c * h) * s;
  out[2] = (b * f - c * e) * s;
  out[3] = B * s;
  out[4] = (a * i - c * g) * s;
  out[5] = -(a * f - c * d) * s;
  out[6] = C * s;
  out[7] = -(a * h - b * g) * s;
  out[8] = (a * e - b * d) * s;
  return true;
}

bool ChromaUsable(float v) { return !isnan(v) && fabsf(v) < 1e30f; }

// Linear RGB of these chromaticities (white, red, green, blue as x, y) to linear sRGB, the white adapted
// to D65 by Bradford.
bool PrimariesToSrgbMatrix(const float xy[8], Matrix m) {
  // Odd indices hold y, which is a divisor below, so it must be clearly above zero.
  for (int i = 0; i < 8; ++i)
    if (!ChromaUsable(xy[i]) || (i % 2 == 1 && xy[i] <= 1e-4f)) return false;
  // Each chromaticity becomes XYZ with Y = 1; the D65 white 0.3127, 0.3290 gives about 0.950, 1,
  // 1.089.
  float xyz[4][3];
  for (int k = 0; k < 4; ++k) {
    float x = xy[2 * k], y = xy[2 * k + 1];
    xyz[k][0] = x / y;
    xyz[k][1] = 1;
    xyz[k][2] = (1 - x - y) / y;
  }
  Matrix P = {xyz[1][0], xyz[2][0], xyz[3][0], xyz[1][1], xyz[2][1], xyz[3][1], xyz[1][2], xyz[2][2], xyz[3][2]};
  Matrix Pinv;
  float det;
  if (!Invert(P, Pinv, &det)) return false;
  float S[3];
  // S holds the amounts of red, green and blue that add up to the white. Scaling the columns of P
  // by them makes RGB 1, 1, 1 land exactly on it.
  Apply(Pinv, xyz[0], S);
  Matrix rgbToXyz;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rgbToXyz[r * 3 + c] = P[r * 3 + c] * S[c];
  float src[3], dst[3];
  Apply(kBradford, xyz[0], src);
  Apply(kBradford, kD65White, dst);
  // These responses of the source white divide the gains below.
  for (int k = 0; k < 3; ++k)
    if (fabsf(src[k]) < 1e-6f) return false;
  Matrix diag = {dst[0] / src[0], 0, 0, 0, dst[1] / src[1], 0, 0, 0, dst[2] / src[2]};
  Matrix adapt;
  // Built from right to left: into cone space, gain by destination over source white, back to XYZ.
  // The result is then put after rgbToXyz and before the D65 matrix, an order that must stay as it
  // is because matrix products do not commute.
  Multiply(diag, kBradford, adapt);
  Multiply(kBradfordInverse, adapt, adapt);
  Multiply(adapt, rgbToXyz, m);
  Multiply(kXyzD65ToSrgb, m, m);
  return true;
}

// One curve for all three channels; nothing changes when the conversion is effectively sRGB.
bool ConvertWithCurve(const Matrix m, const Curve curve, u8* rgba, i32 pixelCount) {
  const float* const c3[3] = {curve, curve, curve};
  if (LooksLikeSrgb(m, c3)) return false;
  TransformRgbaToSrgb(m, c3, rgba, pixelCount);
  return true;
}

// Code 10 (CIE XYZ) is found in the table but refused by PrimariesToSrgbMatrix, because its red
// has y = 0.
bool CicpMatrix(u32 primaries, Matrix m) {
  NCicpPrimaries p;
  if (!CicpPrimaries(primaries, &p)) return false;
  const float xy[8] = {float(p.wx), float(p.wy), float(p.rx), float(p.ry),
                       float(p.gx), float(p.gy), float(p.bx), float(p.by)};
  return PrimariesToSrgbMatrix(xy, m);
}

// The inverse of the BT.709 opto-electronic transfer (BT.601's and BT.2020's too), in H.273's constants.
void Bt709Curve(Curve c) {
  const double alpha = 1.09929682680944, beta = 0.018053968510807;
  for (int j = 0; j < 256; ++j) {
    const double v = j / 255.0;
    // The linear part ends at 4.5 * beta, about 0.0812, so level 20 (0.0784) is divided by 4.5 and
    // level 21 (0.0824) takes the power.
    c[j] = static_cast<float>(v < 4.5 * beta ? v / 4.5 : pow((v + alpha - 1) / alpha, 1 / 0.45));
  }
}

// The transfer characteristics this conversion can express: the sRGB curve, the BT.709 family, pure
// gammas and linear light. The others (PQ, HLG, logarithmic, SMPTE 240M, ...) are refused.
bool CicpTransferCurve(u32 transfer, Curve c) {
  switch (transfer) {
    case 13: SrgbCurve(c); return true;
    case 1: case 6: case 14: case 15: Bt709Curve(c); return true;
    case 4: GammaCurve(c, 2.2f); return true;
    case 5: GammaCurve(c, 2.8f); return true;
    case 8: GammaCurve(c, 1.0f); return true;
    default: return false;
  }
}

}  // namespace

float SrgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f); }
float LinearToSrgb(float l) { return l <= 0.0031308f ? 12.92f * l : 1.055f * powf(l, 1.0f / 2.4f) - 0.055f; }

// Handles RGB profiles that carry all three colorant tags; any other profile returns false. If a
// tag is repeated, its last occurrence decides, even when that one is unusable.
bool ApplyIccProfile(const u8* profile, i32 length, u8* rgba, i32 pixelCount) {
  if (!profile || length < 132 || !rgba || pixelCount <= 0) return false;
  IccHeader h;
  if (!ReadIccHeader(profile, length, &h)) return false;
  // The header check compared the tag table with the declared size only, and the loop below reads
  // it from the real buffer.
  if (h.colorSpace != 0x52474220u || u64(length) < 132 + 12 * u64(h.tagCount)) return false;  // "RGB "
  float xyz[3][3];
  bool haveXyz[3] = {false, false, false}, haveTrc[3] = {false, false, false};
  Curve curves[3];
  static const char* const kXyzTags[3] = {"rXYZ", "gXYZ", "bXYZ"};
  static const char* const kTrcTags[3] = {"rTRC", "gTRC", "bTRC"};
  for (u32 i = 0; i < h.tagCount; ++i) {
    const u8* e = profile + 132 + 12 * i;
    u32 offset = ImageLoadBe32(e + 4), size = ImageLoadBe32(e + 8);
    for (int k = 0; k < 3; ++k) {
      if (memcmp(e, kXyzTags[k], 4) == 0) haveXyz[k] = ReadIccXyz(profile, length, offset, size, xyz[k]);
      if (memcmp(e, kTrcTags[k], 4) == 0) haveTrc[k] = BuildTrcCurve(profile, length, offset, size, curves[k]);
    }
  }
  if (!haveXyz[0] || !haveXyz[1] || !haveXyz[2]) return false;
  // Red must be settled first, because the other two channels may copy it.
  if (!haveTrc[0]) SrgbCurve(curves[0]);
  for (int k = 1; k < 3; ++k)
    if (!haveTrc[k]) memcpy(curves[k], curves[0], sizeof(Curve));  // red's curve, or sRGB when red had none
  // Each colorant is a column, so linear RGB times this matrix gives XYZ. The colorants are
  // already relative to D50, so no adaptation is needed.
  Matrix columns = {xyz[0][0], xyz[1][0], xyz[2][0], xyz[0][1], xyz[1][1], xyz[2][1], xyz[0][2], xyz[1][2], xyz[2][2]};
  Matrix m;
  Multiply(kXyzD50ToSrgb, columns, m);
  const float* const c3[3] = {curves[0], curves[1], curves[2]};
  if (LooksLikeSrgb(m, c3)) return false;
  TransformRgbaToSrgb(m, c3, rgba, pixelCount);
  return true;
}

bool ConvertPrimariesToSrgb(float wx, float wy, float rx, float ry, float gx, float gy, float bx, float by,
                            float gamma, u8* rgba, i32 pixelCount) {
  if (!rgba || pixelCount <= 0) return false;
  const float xy[8] = {wx, wy, rx, ry, gx, gy, bx, by};
  Matrix m;
  if (!PrimariesToSrgbMatrix(xy, m)) return false;
  Curve curve;
  // A NaN gamma fails both comparisons and so selects the sRGB curve.
  if (gamma > 0.01f && gamma <= 32.0f) GammaCurve(curve, gamma);
  else SrgbCurve(curve);
  return ConvertWithCurve(m, curve, rgba, pixelCount);
}

// Runs the same two builders as ConvertCicpToSrgb and drops their results, so the two cannot
// disagree about what is supported.
bool CicpExpressible(u32 primaries, u32 transfer) {
  Matrix m;
  Curve curve;
  return CicpMatrix(primaries, m) && CicpTransferCurve(transfer, curve);
}

// False means either that the pair is refused or that it is effectively sRGB already, such as 1
// with 13; CicpExpressible tells these apart.
bool ConvertCicpToSrgb(u32 primaries, u32 transfer, u8* rgba, i32 pixelCount) {
  Matrix m;
  Curve curve;
  if (!rgba || pixelCount <= 0 || !CicpMatrix(primaries, m) || !CicpTransferCurve(transfer, curve)) return false;
  return ConvertWithCurve(m, curve, rgba, pixelCount);
}

// Primaries 12 with transfer 13, the sRGB curve.
bool ConvertDisplayP3ToSrgb(u8* rgba, i32 pixelCount) { return ConvertCicpToSrgb(12, 13, rgba, pixelCount); }
