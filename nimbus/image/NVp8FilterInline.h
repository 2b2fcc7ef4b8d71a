// The VP8 loop-filter primitives, applied at one position across an edge: p3..p0 on one side, q0..q3
// on the other, `step` apart. Inline, since the frame filter calls them for every edge pixel.
#pragma once
#include "NVp8.h"

namespace vp8filter {

inline i32 Abs(i32 v) { return v < 0 ? -v : v; }
inline i32 ClampS8(i32 v) { return v < -128 ? -128 : v > 127 ? 127 : v; }
inline u8 ClampU8(i32 v) { return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The common adjustment: moves p0 and q0 towards each other; returns the step applied to q0.
inline i32 Adjust(u8* p, i32 step, bool outerTaps) {
  i32 p1 = p[-2 * step], p0 = p[-step], q0 = p[0], q1 = p[step];
  i32 a = ClampS8((outerTaps ? ClampS8(p1 - q1) : 0) + 3 * (q0 - p0));
  i32 f = ClampS8(a + 4) >> 3, g = ClampS8(a + 3) >> 3;
  p[0] = ClampU8(q0 - f);
  p[-step] = ClampU8(p0 + g);
  return f;
}

inline bool HighEdgeVariance(const u8* p, i32 step, i32 threshold) {
  return Abs(p[-2 * step] - p[-step]) > threshold || Abs(p[step] - p[0]) > threshold;
}

inline bool EdgeTest(const u8* p, i32 step, i32 limit) {
  return Abs(p[-step] - p[0]) * 2 + (Abs(p[-2 * step] - p[step]) >> 1) <= limit;
}

inline void Simple(u8* p, i32 step, i32 limit) {
  if (EdgeTest(p, step, limit)) Adjust(p, step, true);
}

inline bool NormalTest(const u8* p, i32 step, i32 edgeLimit, i32 interiorLimit) {
  if (!EdgeTest(p, step, edgeLimit)) return false;
  i32 p3 = p[-4 * step], p2 = p[-3 * step], p1 = p[-2 * step], p0 = p[-step];
  i32 q0 = p[0], q1 = p[step], q2 = p[2 * step], q3 = p[3 * step];
  return Abs(p3 - p2) <= interiorLimit && Abs(p2 - p1) <= interiorLimit && Abs(p1 - p0) <= interiorLimit &&
         Abs(q3 - q2) <= interiorLimit && Abs(q2 - q1) <= interiorLimit && Abs(q1 - q0) <= interiorLimit;
}

inline void MbEdge(u8* p, i32 step, i32 hevThreshold) {
  if (HighEdgeVariance(p, step, hevThreshold)) {
    Adjust(p, step, true);
    return;
  }
  i32 p2 = p[-3 * step], p1 = p[-2 * step], p0 = p[-step];
  i32 q0 = p[0], q1 = p[step], q2 = p[2 * step];
  i32 w = ClampS8(ClampS8(p1 - q1) + 3 * (q0 - p0));
  i32 a = ClampS8((27 * w + 63) >> 7);
  p[-step] = ClampU8(p0 + a);
  p[0] = ClampU8(q0 - a);
  a = ClampS8((18 * w + 63) >> 7);
  p[-2 * step] = ClampU8(p1 + a);
  p[step] = ClampU8(q1 - a);
  a = ClampS8((9 * w + 63) >> 7);
  p[-3 * step] = ClampU8(p2 + a);
  p[2 * step] = ClampU8(q2 - a);
}

inline void SubblockEdge(u8* p, i32 step, i32 hevThreshold) {
  bool hev = HighEdgeVariance(p, step, hevThreshold);
  i32 p1 = p[-2 * step], q1 = p[step];
  i32 a = Adjust(p, step, hev);
  if (hev) return;
  a = (a + 1) >> 1;
  p[-2 * step] = ClampU8(p1 + a);
  p[step] = ClampU8(q1 - a);
}

}  // namespace vp8filter
