/*
 * Replays bytes from memory through the same operation table as a live connection. The data is not
 * copied, so it must outlive the source.
 */
#include "NHttpSource.h"

#include <string.h>

namespace {

i32 MemoryRead(NHttpSource* s, void* buffer, i32 capacity, u32) {
  NHttpMemorySource* m = reinterpret_cast<NHttpMemorySource*>(s);
  i32 left = m->length - m->pos;
  if (left <= 0) return m->endResult;
  i32 n = left < capacity ? left : capacity;
  if (m->splits && m->splitCount > 0) {
    // With 5 bytes, splits {3, 0} and ample capacity, reads return 3, 1 and 1.
    i32 piece = m->splits[m->splitIndex++ % m->splitCount];
    if (piece < 1) piece = 1;
    if (piece < n) n = piece;
  }
  memcpy(buffer, m->data + m->pos, n);
  m->pos += n;
  return n;
}

bool MemoryWrite(NHttpSource*, const void*, i32) { return false; }

// Only a timeout at the end means a read would wait.
bool MemoryHasInput(NHttpSource* s) {
  NHttpMemorySource* m = reinterpret_cast<NHttpMemorySource*>(s);
  return m->pos < m->length || m->endResult != -2;
}

const NHttpSourceOps kMemoryOps = {MemoryRead, MemoryWrite, MemoryHasInput};

}  // namespace

void HttpMemorySourceInit(NHttpMemorySource* s, const void* data, i32 length) {
  // Leaves splits null and endResult 0, so set either one after this call.
  memset(s, 0, sizeof(*s));
  s->base.ops = &kMemoryOps;
  s->data = static_cast<const u8*>(data);
  s->length = length;
}
