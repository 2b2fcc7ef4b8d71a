// The loop-filter primitives as callable functions (the frame filter uses their inline forms).
#include "NVp8FilterInline.h"

void Vp8FilterSimple(u8* p, i32 step, i32 limit) { vp8filter::Simple(p, step, limit); }
bool Vp8FilterNormalTest(const u8* p, i32 step, i32 edgeLimit, i32 interiorLimit) {
  return vp8filter::NormalTest(p, step, edgeLimit, interiorLimit);
}
void Vp8FilterMbEdge(u8* p, i32 step, i32 hevThreshold) { vp8filter::MbEdge(p, step, hevThreshold); }
void Vp8FilterSubblockEdge(u8* p, i32 step, i32 hevThreshold) { vp8filter::SubblockEdge(p, step, hevThreshold); }
