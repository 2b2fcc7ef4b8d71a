/*
 * Restores PNG rows by adding back a prediction made from bytes already restored: the pixel to the
 * left, the row above, or both. PngUnfilter checks the sizes and goes through the rows from top to
 * bottom, handing each finished output row to the next as its row above, so the order cannot
 * change. UnfilterRow picks the routine for the row's filter byte. Rows of whole 3- or 4-byte
 * pixels take the SSE2 versions where the compiler targets it, and the rest use the scalar loops,
 * which define the result.
 */
#include "NPngUnfilter.h"

#include <stdlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string.h>

#include "NClasses/NMemory.h"

namespace {

// Picks whichever of left, above and upper-left is closest to a + b - c, with ties going to a and
// then b. For a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and the
// result is 15.
inline u8 Paeth(i32 a, i32 b, i32 c) {
  i32 p = a + b - c;
  i32 pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<u8>(a);
  return static_cast<u8>(pb <= pc ? b : c);
}

void RowSub(const u8* in, u8* out, u32 n, i32 unit) {
  u32 u = static_cast<u32>(unit);
  u32 head = u < n ? u : n;
  // The first pixel has nothing to its left, which counts as zero, so its bytes are copied as they
  // are.
  memcpy(out, in, head);
  // Reads output written earlier in this loop, so it must run left to right. Sums wrap modulo 256:
  // 250 + 10 gives 4.
  for (u32 i = u; i < n; ++i) out[i] = static_cast<u8>(in[i] + out[i - u]);
}

void RowUp(const u8* in, const u8* prev, u8* out, u32 n) {
  for (u32 i = 0; i < n; ++i) out[i] = static_cast<u8>(in[i] + prev[i]);
}

void RowAverage(const u8* in, const u8* prev, u8* out, u32 n, i32 unit) {
  u32 u = static_cast<u32>(unit);
  u32 i = 0;
  // With a left pixel of zero, the average is just half the byte above.
  for (; i < u && i < n; ++i) out[i] = static_cast<u8>(in[i] + (prev[i] >> 1));
  // The sum is made in int so that its carry survives: (200 + 100) >> 1 is 150, while a sum cut to
  // 8 bits would give 22.
  for (; i < n; ++i) out[i] = static_cast<u8>(in[i] + ((out[i - u] + prev[i]) >> 1));
}

void RowPaeth(const u8* in, const u8* prev, u8* out, u32 n, i32 unit) {
  u32 u = static_cast<u32>(unit);
  u32 i = 0;
  for (; i < u && i < n; ++i) out[i] = static_cast<u8>(in[i] + prev[i]);  // Paeth(0, b, 0) is b
  for (; i < n; ++i) out[i] = static_cast<u8>(in[i] + Paeth(out[i - u], prev[i], prev[i - u]));
}

#if defined(__SSE2__)
// Whole 3- and 4-byte pixels, one pixel at a time in 16-bit lanes: the left and upper-left pixels stay in
// registers and every channel of a pixel is filtered at once. Same bytes as the definitions above.
// W bytes of a pixel of U bytes: whole words except for a 3-byte pixel at the row's end, whose fourth
// byte may lie past the buffer. The word's extra byte is the next pixel's first, written again later.
template <u32 W>
inline __m128i LoadPixel(const u8* p) {
  // Zeroed first so that a 3-byte load leaves the fourth lane at 0.
  u32 v = 0;
  memcpy(&v, p, W);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<i32>(v)), _mm_setzero_si128());
}

template <u32 W>
inline void StorePixel(u8* p, __m128i x) {
  // The pack saturates instead of wrapping, so callers must already have masked each lane to
  // 0..255.
  u32 v = static_cast<u32>(_mm_cvtsi128_si32(_mm_packus_epi16(x, x)));
  memcpy(p, &v, W);
}

// SSE2 has no absolute value for 16-bit lanes, so the larger of x and -x is taken.
inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
// Works lane by lane: a where the mask is all ones, b where it is zero.
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Carries a, the pixel just restored, and c, the pixel above it, to the next step, where they are
// the left and upper-left neighbours.
struct PaethState {
  __m128i a, c;
};

template <u32 W>
inline void PaethPixel(const u8* in, const u8* prev, u8* out, PaethState* st) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i b = LoadPixel<W>(prev), x = LoadPixel<W>(in);
  // The estimate a + b - c cancels out of the distances: to a it is b - c, to b it is a - c, and
  // to c the sum of those two. At most 510 in size, they fit 16-bit lanes.
  __m128i bc = _mm_sub_epi16(b, st->c), ac = _mm_sub_epi16(st->a, st->c);
  __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
  __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
  // Ties favour the left byte, then the byte above.
  __m128i nearest = Select(_mm_cmpeq_epi16(smallest, pa), st->a, Select(_mm_cmpeq_epi16(smallest, pb), b, st->c));
  // The mask performs the modulo 256 wrap; without it the pack would clip a sum of 260 to 255
  // instead of giving 4.
  __m128i d = _mm_and_si128(_mm_add_epi16(nearest, x), low);
  StorePixel<W>(out, d);
  st->a = d;
  st->c = b;
}

// Needs n to be a multiple of U, which UnfilterRow checks; otherwise the last pixel would run past
// the row.
template <u32 U>
void RowPaethUnit(const u8* in, const u8* prev, u8* out, u32 n) {
  PaethState st = {_mm_setzero_si128(), _mm_setzero_si128()};
  u32 i = 0;
  // Stops before the last pixel so that 4-byte accesses stay in the row. With U = 3 and n = 9, the
  // pixels at 0 and 3 use four bytes and the one at 6 uses three.
  for (; i + U < n; i += U) PaethPixel<4>(in + i, prev + i, out + i, &st);
  if (i < n) PaethPixel<U>(in + i, prev + i, out + i, &st);
}

template <u32 W>
inline void SubPixel(const u8* in, u8* out, __m128i* a) {
  *a = _mm_and_si128(_mm_add_epi16(*a, LoadPixel<W>(in)), _mm_set1_epi16(0xFF));
  StorePixel<W>(out, *a);
}

template <u32 U>
void RowSubUnit(const u8* in, u8* out, u32 n) {
  __m128i a = _mm_setzero_si128();
  u32 i = 0;
  for (; i + U < n; i += U) SubPixel<4>(in + i, out + i, &a);
  if (i < n) SubPixel<U>(in + i, out + i, &a);
}

template <u32 W>
inline void AveragePixel(const u8* in, const u8* prev, u8* out, __m128i* a) {
  // Sixteen-bit lanes hold the full sum, up to 510, and the shift rounds down as the filter
  // requires; the SSE2 byte average rounds up.
  __m128i avg = _mm_srli_epi16(_mm_add_epi16(*a, LoadPixel<W>(prev)), 1);
  *a = _mm_and_si128(_mm_add_epi16(avg, LoadPixel<W>(in)), _mm_set1_epi16(0xFF));
  StorePixel<W>(out, *a);
}

template <u32 U>
void RowAverageUnit(const u8* in, const u8* prev, u8* out, u32 n) {
  __m128i a = _mm_setzero_si128();
  u32 i = 0;
  for (; i + U < n; i += U) AveragePixel<4>(in + i, prev + i, out + i, &a);
  if (i < n) AveragePixel<U>(in + i, prev + i, out + i, &a);
}

// No byte depends on its left neighbour, so 16 go at once. For n = 50, three blocks cover 48 bytes
// and the scalar loop does the last 2.
void RowUpFast(const u8* in, const u8* prev, u8* out, u32 n) {
  u32 i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(x, y));
  }
  RowUp(in + i, prev + i, out + i, n - i);
}
#else
// Without SSE2 the same names forward to the scalar loops, so UnfilterRow needs no conditional
// code.
template <u32 U>
void RowPaethUnit(const u8* in, const u8* prev, u8* out, u32 n) {
  RowPaeth(in, prev, out, n, U);
}
template <u32 U>
void RowSubUnit(const u8* in, u8* out, u32 n) {
  RowSub(in, out, n, U);
}
template <u32 U>
void RowAverageUnit(const u8* in, const u8* prev, u8* out, u32 n) {
  RowAverage(in, prev, out, n, U);
}
void RowUpFast(const u8* in, const u8* prev, u8* out, u32 n) { RowUp(in, prev, out, n); }
#endif

void UnfilterRow(u8 filter, const u8* in, const u8* prev, u8* out, u32 n, i32 unit) {
  bool whole3 = unit == 3 && n % 3 == 0, whole4 = unit == 4 && n % 4 == 0;
  switch (filter) {
    case 0: memcpy(out, in, n); break;
    case 1:
      if (whole4) RowSubUnit<4>(in, out, n);
      else if (whole3) RowSubUnit<3>(in, out, n);
      else RowSub(in, out, n, unit);
      break;
    case 2: RowUpFast(in, prev, out, n); break;
    case 3:
      if (whole4) RowAverageUnit<4>(in, prev, out, n);
      else if (whole3) RowAverageUnit<3>(in, prev, out, n);
      else RowAverage(in, prev, out, n, unit);
      break;
    // This is filter 4, since PngUnfilter refuses larger values before calling.
    default:
      if (whole4) RowPaethUnit<4>(in, prev, out, n);
      else if (whole3) RowPaethUnit<3>(in, prev, out, n);
      else RowPaeth(in, prev, out, n, unit);
      break;
  }
}

}  // namespace

bool PngUnfilter(const u8* in, u64 n, u8* out, u32 rowBytes, u32 rows, i32 unit) {
  u64 need = u64(rows) * (u64(rowBytes) + 1);
  // The products are formed in 64 bits, where they cannot wrap. A unit of 0 would make a byte its
  // own left neighbour.
  if (n != need || need > (u64(1) << 30) || u64(rows) * rowBytes > (u64(1) << 30) || unit < 1) return false;
  if (rows == 0 || rowBytes == 0) return true;
  // The first row's "row above" is zeros; a zero row of the right length keeps the row code uniform.
  u8* zeros = static_cast<u8*>(MemCalloc(1, rowBytes));
  if (!zeros) return false;
  const u8* prev = zeros;
  bool ok = true;
  for (u32 r = 0; r < rows; ++r) {
    // Input rows are one byte longer than output rows: at rowBytes 12, row 2 starts at 26 in the
    // input and 24 in the output.
    const u8* src = in + u64(r) * (rowBytes + 1);
    u8* dst = out + u64(r) * rowBytes;
    // Stops at the first bad filter byte; rows restored before it remain in out.
    if (src[0] > 4) {
      ok = false;
      break;
    }
    UnfilterRow(src[0], src + 1, prev, dst, rowBytes, unit);
    // Points into the output, because the filters predict from restored bytes and not from
    // filtered ones.
    prev = dst;
  }
  MemFree(zeros);
  return ok;
}
