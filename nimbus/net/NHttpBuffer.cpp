/*
 * Collects bytes in one heap block that grows by doubling, so many small appends cause few copies.
 * A zeroed NHttpBuffer is a valid empty one, and release returns it to that state for reuse.
 */
#include "NHttpBuffer.h"

#include <string.h>

#include "NClasses/NMemory.h"

namespace {

// A need of 5000 from an empty buffer goes 1024, 2048, 4096, 8192.
i64 GrownCapacity(i64 capacity, i64 need) {
  if (capacity <= 0) capacity = 1024;
  while (capacity < need) {
    if (capacity * 2 > (i64{1} << 30)) return need;
    capacity *= 2;
  }
  return capacity;
}

}  // namespace

bool HttpBufferAppend(NHttpBuffer* b, const void* bytes, i32 length) {
  if (length <= 0) return true;
  i64 need = static_cast<i64>(b->size) + length;
  if (need > 0x7FFFFFFF) return false;
  if (need > b->capacity || !b->data) {
    i64 capacity = GrownCapacity(b->capacity, need);
    u8* grown = static_cast<u8*>(MemAlloc(static_cast<u64>(capacity)));
    if (!grown) return false;
    if (b->size > 0) memcpy(grown, b->data, b->size);
    // The old block goes before the new bytes are copied, so the input must not point into this
    // buffer.
    MemFree(b->data);
    b->data = grown;
    b->capacity = static_cast<i32>(capacity);
  }
  memcpy(b->data + b->size, bytes, length);
  b->size = static_cast<i32>(need);
  return true;
}

void HttpBufferRelease(NHttpBuffer* b) {
  MemFree(b->data);
  b->data = nullptr;
  b->size = b->capacity = 0;
}
