// NPropList: reference-counted array of NPropValue, the list twin of NPropBag (same ownership rules).
#pragma once
#include "NPropValue.h"
#include "NString.h"

struct NPropBag;

struct NPropList {
  i32 refCount;
  NPropValue* items;
  u32 count;
  u32 capacity;
};

constexpr u32 kPropListMaxCapacity = 0x3FFFFFF;

NPropList* PropListCreate(u32 capacity);  // count 1; null when too large or memory runs out
void PropListRelease(NPropList* list);    // the last reference frees every value and the list
// Appends a value and takes over the reference it holds; when the append fails the value is freed.
bool PropListAppendValue(NPropList* list, NPropValue value);
void PropListAppendBag(NPropList* list, NPropBag* bag);         // adds a reference to the bag
void PropListAppendString(NPropList* list, NString value);      // takes the string
u32 PropListCount(const NPropList* list);
NPropValue PropListGetItem(const NPropList* list, u32 index);   // type 0 when out of range
NString PropListGetString(const NPropList* list, u32 index);    // shares a type-12 item, else null
void PropListFreeValue(NPropList* list, NPropValue value);
