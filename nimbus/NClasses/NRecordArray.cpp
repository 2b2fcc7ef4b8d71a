/*
 * Stores fixed-size records in one block that grows by doubling. ArrayInitEmpty must come first,
 * since ArrayInit reads the data pointer; ArrayInit then sets the record size, without which
 * pushes are refused. ArrayFree returns the array to the empty state, so it needs ArrayInit again
 * before reuse.
 */
#include "NRecordArray.h"

#include <string.h>

#include "NMemory.h"

static const u64 kRecordArrayMaxBytes = 0x7FFFFFFF;

void ArrayInitEmpty(NRecordArray* a) {
  a->data = nullptr;
  a->recordSize = 0;
  a->count = 0;
  a->capacity = 0;
}

bool ArrayInit(NRecordArray* a, u32 recordSize, u32 capacity) {
  if (a->data || recordSize == 0) return false;
  u64 bytes = static_cast<u64>(recordSize) * capacity;
  if (bytes > kRecordArrayMaxBytes) return false;
  if (capacity > 0) {
    a->data = static_cast<u8*>(MemAlloc(bytes));
    if (!a->data) return false;
  }
  a->recordSize = recordSize;
  a->count = 0;
  a->capacity = capacity;
  return true;
}

bool ArrayPushRecord(NRecordArray* a, const void* record) {
  if (!record || a->recordSize == 0) return false;
  const u8* src = static_cast<const u8*>(record);
  if (a->count == a->capacity) {
    // Capacity grows from 0 to 5, 10, 20 and so on; a doubling that wraps past 32 bits comes out
    // smaller and is refused.
    u32 grown = a->capacity == 0 ? 5 : a->capacity * 2;
    if (grown < a->capacity || static_cast<u64>(a->recordSize) * grown > kRecordArrayMaxBytes) return false;
    // A source inside the array must be re-addressed once the storage moves.
    bool inside = a->data && src >= a->data && src < a->data + static_cast<u64>(a->recordSize) * a->count;
    // With 8-byte records, a push of item 3 keeps offset 24 and reads from there in the new block.
    u64 offset = inside ? static_cast<u64>(src - a->data) : 0;
    u8* data = static_cast<u8*>(MemRealloc(a->data, static_cast<u64>(a->recordSize) * grown));
    if (!data) return false;
    a->data = data;
    a->capacity = grown;
    if (inside) src = data + offset;
  }
  memmove(a->data + static_cast<u64>(a->recordSize) * a->count, src, a->recordSize);
  a->count += 1;
  return true;
}

void* ArrayItemAt(const NRecordArray* a, i32 i) {
  if (i < 0 || static_cast<u32>(i) >= a->count) return nullptr;
  // The pointer goes stale when a later push moves the storage.
  return a->data + static_cast<u64>(a->recordSize) * static_cast<u32>(i);
}

u32 ArrayCount(const NRecordArray* a) { return a->count; }
void ArrayClear(NRecordArray* a) { a->count = 0; }

void ArrayFree(NRecordArray* a) {
  MemFree(a->data);
  ArrayInitEmpty(a);
}
