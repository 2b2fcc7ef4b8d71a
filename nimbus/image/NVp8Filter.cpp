// The loop-filter primitives as callable functions, and the scalar whole-edge filters built on their
// inline forms.
#include "NVp8FilterInline.h"

// Filters block edges one pixel position at a time: an edge function walks `count` positions, and
// the table at the end hands these functions to the macroblock filter when no SIMD table is
// available.
void Vp8FilterSimple(u8* p, i32 step, i32 limit) { vp8filter::Simple(p, step, limit); }
bool Vp8FilterNormalTest(const u8* p, i32 step, i32 edgeLimit, i32 interiorLimit) {
  return vp8filter::NormalTest(p, step, edgeLimit, interiorLimit);
}
void Vp8FilterMbEdge(u8* p, i32 step, i32 hevThreshold) { vp8filter::MbEdge(p, step, hevThreshold); }
void Vp8FilterSubblockEdge(u8* p, i32 step, i32 hevThreshold) { vp8filter::SubblockEdge(p, step, hevThreshold); }

namespace {

void SimpleEdgeScalar(u8* p, i32 step, i32 along, i32 count, i32 limit) {
  for (i32 i = 0; i < count; ++i, p += along) vp8filter::Simple(p, step, limit);
}

// `step` crosses the edge and `along` follows it: 1 and the stride filter a column edge, swapped a
// row edge.
void NormalEdgeScalar(u8* p, i32 step, i32 along, i32 count, bool mbEdge, i32 limit, i32 interior, i32 hev) {
  for (i32 i = 0; i < count; ++i, p += along)
    if (vp8filter::NormalTest(p, step, limit, interior)) {
      // Neither filter takes the limits, so the test must come first.
      if (mbEdge) vp8filter::MbEdge(p, step, hev);
      else vp8filter::SubblockEdge(p, step, hev);
    }
}

void NormalChromaScalar(u8* u, u8* v, i32 step, i32 along, bool mbEdge, i32 limit, i32 interior, i32 hev) {
  NormalEdgeScalar(u, step, along, 8, mbEdge, limit, interior, hev);
  NormalEdgeScalar(v, step, along, 8, mbEdge, limit, interior, hev);
}

// With the last entry null, FilterMacroblock filters columns 4, 8 and 12 through `normal`.
const Vp8EdgeFilters kScalar = {SimpleEdgeScalar, NormalEdgeScalar, NormalChromaScalar, nullptr};

}  // namespace

const Vp8EdgeFilters* Vp8EdgeFiltersScalar() { return &kScalar; }
