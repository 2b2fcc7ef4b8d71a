#include "NPngUnfilter.h"

#include <stdlib.h>
#include <string.h>

#include "NClasses/NMemory.h"

namespace {

inline u8 Paeth(i32 a, i32 b, i32 c) {
  i32 p = a + b - c;
  i32 pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<u8>(a);
  return static_cast<u8>(pb <= pc ? b : c);
}

void RowSub(const u8* in, u8* out, u32 n, i32 unit) {
  u32 u = static_cast<u32>(unit);
  u32 head = u < n ? u : n;
  memcpy(out, in, head);
  for (u32 i = u; i < n; ++i) out[i] = static_cast<u8>(in[i] + out[i - u]);
}

void RowUp(const u8* in, const u8* prev, u8* out, u32 n) {
  for (u32 i = 0; i < n; ++i) out[i] = static_cast<u8>(in[i] + prev[i]);
}

void RowAverage(const u8* in, const u8* prev, u8* out, u32 n, i32 unit) {
  u32 u = static_cast<u32>(unit);
  u32 i = 0;
  for (; i < u && i < n; ++i) out[i] = static_cast<u8>(in[i] + (prev[i] >> 1));
  for (; i < n; ++i) out[i] = static_cast<u8>(in[i] + ((out[i - u] + prev[i]) >> 1));
}

void RowPaeth(const u8* in, const u8* prev, u8* out, u32 n, i32 unit) {
  u32 u = static_cast<u32>(unit);
  u32 i = 0;
  for (; i < u && i < n; ++i) out[i] = static_cast<u8>(in[i] + prev[i]);  // Paeth(0, b, 0) is b
  for (; i < n; ++i) out[i] = static_cast<u8>(in[i] + Paeth(out[i - u], prev[i], prev[i - u]));
}

// Pixel-at-a-time Paeth for whole 3- and 4-byte pixels: the left and upper-left pixels stay in
// registers, which roughly halves the work of the bytewise loop.
template <u32 U>
void RowPaethUnit(const u8* in, const u8* prev, u8* out, u32 n) {
  i32 a[U] = {}, c[U] = {};
  for (u32 i = 0; i < n; i += U) {
    for (u32 k = 0; k < U; ++k) {
      i32 b = prev[i + k];
      i32 v = static_cast<u8>(in[i + k] + Paeth(a[k], b, c[k]));
      out[i + k] = static_cast<u8>(v);
      a[k] = v;
      c[k] = b;
    }
  }
}

template <u32 U>
void RowSubUnit(const u8* in, u8* out, u32 n) {
  u8 a[U] = {};
  for (u32 i = 0; i < n; i += U)
    for (u32 k = 0; k < U; ++k) out[i + k] = a[k] = static_cast<u8>(in[i + k] + a[k]);
}

template <u32 U>
void RowAverageUnit(const u8* in, const u8* prev, u8* out, u32 n) {
  u32 a[U] = {};
  for (u32 i = 0; i < n; i += U)
    for (u32 k = 0; k < U; ++k) {
      u8 v = static_cast<u8>(in[i + k] + ((a[k] + prev[i + k]) >> 1));
      out[i + k] = v;
      a[k] = v;
    }
}

void UnfilterRow(u8 filter, const u8* in, const u8* prev, u8* out, u32 n, i32 unit) {
  bool whole3 = unit == 3 && n % 3 == 0, whole4 = unit == 4 && n % 4 == 0;
  switch (filter) {
    case 0: memcpy(out, in, n); break;
    case 1:
      if (whole4) RowSubUnit<4>(in, out, n);
      else if (whole3) RowSubUnit<3>(in, out, n);
      else RowSub(in, out, n, unit);
      break;
    case 2: RowUp(in, prev, out, n); break;
    case 3:
      if (whole4) RowAverageUnit<4>(in, prev, out, n);
      else if (whole3) RowAverageUnit<3>(in, prev, out, n);
      else RowAverage(in, prev, out, n, unit);
      break;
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
  if (n != need || need > (u64(1) << 30) || u64(rows) * rowBytes > (u64(1) << 30) || unit < 1) return false;
  if (rows == 0 || rowBytes == 0) return true;
  // The first row's "row above" is zeros; a zero row of the right length keeps the row code uniform.
  u8* zeros = static_cast<u8*>(MemCalloc(1, rowBytes));
  if (!zeros) return false;
  const u8* prev = zeros;
  bool ok = true;
  for (u32 r = 0; r < rows; ++r) {
    const u8* src = in + u64(r) * (rowBytes + 1);
    u8* dst = out + u64(r) * rowBytes;
    if (src[0] > 4) {
      ok = false;
      break;
    }
    UnfilterRow(src[0], src + 1, prev, dst, rowBytes, unit);
    prev = dst;
  }
  MemFree(zeros);
  return ok;
}
