// NPropBag: reference-counted map from a 32-bit tag to an NPropValue that remembers the order in which
// tags were first set. The count is a plain integer: one bag tree is used by one thread at a time.
#pragma once
#include "NByteArray.h"
#include "NIntVector.h"
#include "NString.h"
#include "NTagTable.h"

struct NPropList;

struct NPropBag {
  i32 refCount;
  NTagTable table;
  NIntVector tags;  // insertion order
};

constexpr i32 kPropBagMaxHint = 0x7FFFFFF;

NPropBag* PropBagCreate(i32 hint);  // count 1; null when the hint is too large or memory runs out
// Memory for a bag to be set up with PropBagInit; PropBagRelease frees it with MemFree.
void* PropBagAlloc(u64 size);
// An empty bag with count 0 in memory from PropBagAlloc, sized for about `hint` tags; a failed sizing
// leaves a bag without buckets, on which every set fails. Null for null memory.
NPropBag* PropBagInit(void* memory, i32 hint);
bool PropBagReserve(NPropBag* bag, i32 hint);
i32 PropBagAddRef(NPropBag* bag);
// Drops one reference; the last one (a count of 1 or less, so also a bag from PropBagInit that nobody
// took a reference to) frees every value, the bag's tables and the bag.
void PropBagRelease(NPropBag* bag);

void PropBagSetU8(NPropBag* bag, u32 tag, u8 value);
void PropBagSetU16(NPropBag* bag, u32 tag, u16 value);
void PropBagSetI32(NPropBag* bag, u32 tag, i32 value);
void PropBagSetU32(NPropBag* bag, u32 tag, u32 value);
void PropBagSetI64(NPropBag* bag, u32 tag, i64 value);
void PropBagSetU64(NPropBag* bag, u32 tag, u64 value);
void PropBagSetDouble(NPropBag* bag, u32 tag, double value);
void PropBagSetBool(NPropBag* bag, u32 tag, i32 value);         // stores the low byte as 0 or 1
void PropBagSetString(NPropBag* bag, u32 tag, NString value);   // takes the string (released by the bag)
void PropBagSetCStr(NPropBag* bag, u32 tag, const char* text);  // null text stores a null payload
void PropBagSetBytes(NPropBag* bag, u32 tag, NByteArray value); // takes the array
void PropBagSetList(NPropBag* bag, u32 tag, NPropList* list);   // adds a reference; the caller keeps its own
void PropBagSetBag(NPropBag* bag, u32 tag, NPropBag* nested);   // adds a reference; the caller keeps its own

NPropValue PropBagGet(const NPropBag* bag, u32 tag);  // holds no reference of its own
i32 PropBagCount(const NPropBag* bag);
u32 PropBagKeyAt(const NPropBag* bag, i32 index);  // 0 when out of range
void PropBagFreeValue(NPropBag* bag, NPropValue value);
