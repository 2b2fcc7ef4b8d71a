// Scanline coverage of a closed edge set: each sample row collects the x positions where edges cross
// it, sorts them, and counts the quarter-pixel samples where the winding sum is non-zero.
#include "text/NGlyphRaster.h"

#include <string.h>

#include "NClasses/NMemory.h"

namespace {

// Samples covered out of 16 -> coverage byte.
const u8 kCoverage[17] = {0, 35, 58, 77, 95, 111, 127, 141, 155, 169, 182, 195, 208, 220, 232, 243, 255};

constexpr i32 kInsertionLimit = 24;

void InsertionSort(float* xs, i8* dirs, i32 n) {
  for (i32 i = 1; i < n; ++i) {
    float x = xs[i];
    i8 d = dirs[i];
    i32 j = i;
    for (; j > 0 && xs[j - 1] > x; --j) {
      xs[j] = xs[j - 1];
      dirs[j] = dirs[j - 1];
    }
    xs[j] = x;
    dirs[j] = d;
  }
}

struct ActiveEdge {
  float x0, y0, slope;  // x at y0 and dx/dy
  float top, bottom;    // lower <= y < upper
  i8 dir;
};

// Adds the quarter-pixel samples [a, b) of one sample row to the per-pixel counts. Whole pixels
// inside the span go to `runs` as a difference (+4 where they start, -4 past the end), summed once
// per pixel row, so a long span costs no more than a short one.
void CountSpan(i16* counts, i16* runs, i32 a, i32 b) {
  if (a >= b) return;
  i32 pa = a >> 2, pb = b >> 2;
  if (pa == pb) {
    counts[pa] += i16(b - a);
    return;
  }
  counts[pa] += i16(4 - (a & 3));
  runs[pa + 1] += 4;
  runs[pb] -= 4;
  counts[pb] += i16(b & 3);
}

i32 SampleIndex(float x, float limit) {
  float v = 4 * x + 0.5f;  // sample v sits at (v + 0.5) / 4, centred like the sample rows
  if (!(v > 0)) return 0;  // also NaN
  if (v > limit) v = limit;
  return static_cast<i32>(v);
}

// First sample row j whose y = j / 4 + 1/8 is at least y.
i32 FirstRowAtOrBelow(float y, i32 rows) {
  float f = (y - 0.125f) * 4;
  if (!(f > 0)) return 0;
  if (f > float(rows)) return rows;
  i32 j = static_cast<i32>(f);
  if (j > 0 && float(j - 1) / 4 + 0.125f >= y) --j;
  while (j < rows && float(j) / 4 + 0.125f < y) ++j;
  return j;
}

}  // namespace

void SortCrossings(float* xs, i8* dirs, i32 n, float* sx, i8* sd) {
  if (n <= kInsertionLimit) {
    InsertionSort(xs, dirs, n);
    return;
  }
  // Bottom-up merge sort over runs sorted by insertion: stable, so equal x keep their order.
  for (i32 i = 0; i < n; i += kInsertionLimit)
    InsertionSort(xs + i, dirs + i, n - i < kInsertionLimit ? n - i : kInsertionLimit);
  float* fx = xs;
  i8* fd = dirs;
  float* tx = sx;
  i8* td = sd;
  for (i32 w = kInsertionLimit; w < n; w *= 2) {
    for (i32 lo = 0; lo < n; lo += 2 * w) {
      i32 mid = lo + w < n ? lo + w : n, hi = lo + 2 * w < n ? lo + 2 * w : n;
      i32 i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        bool right = fx[j] < fx[i];
        i32 s = right ? j++ : i++;
        tx[k] = fx[s];
        td[k++] = fd[s];
      }
      for (; i < mid; ++i, ++k) tx[k] = fx[i], td[k] = fd[i];
      for (; j < hi; ++j, ++k) tx[k] = fx[j], td[k] = fd[j];
    }
    float* t = fx;
    fx = tx;
    tx = t;
    i8* u = fd;
    fd = td;
    td = u;
  }
  if (fx != xs) {
    memcpy(xs, fx, sizeof(float) * n);
    memcpy(dirs, fd, n);
  }
}

bool RasterizeEdges(u8* bitmap, i32 width, i32 height, const NFontEdge* edges, i32 edgeCount) {
  if (!bitmap || width <= 0 || height <= 0 || edgeCount <= 0) return true;
  i32 rows = 4 * height;
  u64 perEdge = sizeof(ActiveEdge) + 3 * sizeof(i32) + 2 * sizeof(float) + 2;
  u64 bytes = u64(edgeCount) * perEdge + u64(rows + 1) * sizeof(i32) + u64(2 * width + 2) * sizeof(i16);
  u8* block = static_cast<u8*>(MemAlloc(bytes));
  if (!block) return false;
  ActiveEdge* all = reinterpret_cast<ActiveEdge*>(block);
  i32* rowOf = reinterpret_cast<i32*>(all + edgeCount);
  i32* order = rowOf + edgeCount;       // edge indices by first sample row
  i32* active = order + edgeCount;
  i32* bucketEnd = active + edgeCount;  // rows + 1 entries
  float* xs = reinterpret_cast<float*>(bucketEnd + rows + 1);
  float* sx = xs + edgeCount;
  i16* counts = reinterpret_cast<i16*>(sx + edgeCount);  // width + 1 entries: a span may end at width
  i16* runs = counts + width + 1;                           // width + 1 entries
  i8* dirs = reinterpret_cast<i8*>(runs + width + 1);
  i8* sd = dirs + edgeCount;

  // Bucket the non-horizontal edges by the first sample row they reach, so each row scans only the
  // edges that have started and not yet ended.
  memset(bucketEnd, 0, sizeof(i32) * (rows + 1));
  i32 used = 0;
  for (i32 i = 0; i < edgeCount; ++i) {
    const NFontEdge& e = edges[i];
    if (e.y0 == e.y1) continue;
    ActiveEdge& a = all[used];
    bool down = e.y0 < e.y1;
    a.dir = down ? 1 : -1;
    a.top = down ? e.y0 : e.y1;
    a.bottom = down ? e.y1 : e.y0;
    a.x0 = e.x0;
    a.y0 = e.y0;
    a.slope = (e.x1 - e.x0) / (e.y1 - e.y0);
    i32 r = FirstRowAtOrBelow(a.top, rows);
    if (r >= rows) continue;
    rowOf[used++] = r;
    ++bucketEnd[r + 1];
  }
  for (i32 r = 0; r < rows; ++r) bucketEnd[r + 1] += bucketEnd[r];
  for (i32 i = 0; i < used; ++i) order[bucketEnd[rowOf[i]]++] = i;  // bucketEnd[r] now ends bucket r
  bool ok = true;
  i32 nActive = 0;
  i32 next = 0;
  float limit = float(4 * width);
  for (i32 j = 0; j < rows; ++j) {
    if ((j & 3) == 0) memset(counts, 0, sizeof(i16) * (2 * width + 2));
    while (next < bucketEnd[j]) active[nActive++] = order[next++];
    float y = float(j) / 4 + 0.125f;
    i32 n = 0, keep = 0;
    for (i32 k = 0; k < nActive; ++k) {
      const ActiveEdge& a = all[active[k]];
      if (y >= a.bottom) continue;
      active[keep++] = active[k];
      if (y < a.top) continue;
      xs[n] = a.x0 + (y - a.y0) * a.slope;
      dirs[n++] = a.dir;
    }
    nActive = keep;
    SortCrossings(xs, dirs, n, sx, sd);
    i32 wind = 0;
    float prev = 0;
    for (i32 k = 0; k < n; ++k) {
      if (wind != 0) CountSpan(counts, runs, SampleIndex(prev, limit), SampleIndex(xs[k], limit));
      wind += dirs[k];
      prev = xs[k];
    }
    if ((j & 3) == 3) {
      u8* out = bitmap + i64(j >> 2) * width;
      i32 run = 0;
      for (i32 x = 0; x < width; ++x) {
        run += runs[x];
        i32 c = counts[x] + run;
        out[x] = kCoverage[c > 16 ? 16 : c];
      }
    }
  }
  MemFree(block);
  return ok;
}
