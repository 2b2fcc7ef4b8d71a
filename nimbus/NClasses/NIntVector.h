// Growable vector of 32-bit values.
#pragma once
#include "NTypes.h"

struct NIntVector {
  u32* items;
  u32 count;
  u32 capacity;
};

constexpr u32 kIntVectorMaxSlots = 0x1FFFFFFF;

void IntVectorInit(NIntVector* v);
void IntVectorFree(NIntVector* v);
bool IntVectorReserve(NIntVector* v, u32 n);  // only on a vector without items
bool IntVectorPush(NIntVector* v, u32 value);
u32 IntVectorAt(const NIntVector* v, u32 i);  // 0 when i >= count
u32 IntVectorCount(const NIntVector* v);
