/*
 * Keeps u32 values in one heap block that doubles when full; IntVectorInit must come first, since
 * the other calls read the fields.
 */
#include "NIntVector.h"

#include "NMemory.h"

void IntVectorInit(NIntVector* v) {
  v->items = nullptr;
  v->count = 0;
  v->capacity = 0;
}

void IntVectorFree(NIntVector* v) {
  MemFree(v->items);
  IntVectorInit(v);
}

bool IntVectorReserve(NIntVector* v, u32 n) {
  // Refused once storage exists, as overwriting items would lose that block.
  if (v->items || n > kIntVectorMaxSlots) return false;
  if (n > 0) {
    v->items = static_cast<u32*>(MemAlloc(static_cast<u64>(n) * sizeof(u32)));
    if (!v->items) return false;
  }
  v->count = 0;
  v->capacity = n;
  return true;
}

bool IntVectorPush(NIntVector* v, u32 value) {
  if (v->count == v->capacity) {
    if (v->capacity >= kIntVectorMaxSlots) return false;
    // From empty, capacity goes 8, 16, 32 and so on, cut to the maximum.
    u32 grown = v->capacity == 0 ? 8 : v->capacity * 2;
    if (grown > kIntVectorMaxSlots) grown = kIntVectorMaxSlots;
    u32* items = static_cast<u32*>(MemRealloc(v->items, static_cast<u64>(grown) * sizeof(u32)));
    if (!items) return false;
    v->items = items;
    v->capacity = grown;
  }
  v->items[v->count++] = value;
  return true;
}

// An index past the end gives 0, indistinguishable from a stored 0.
u32 IntVectorAt(const NIntVector* v, u32 i) { return i < v->count ? v->items[i] : 0; }
u32 IntVectorCount(const NIntVector* v) { return v->count; }
