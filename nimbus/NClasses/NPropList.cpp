/*
 * Keeps a counted, growable array of typed values in which each stored item owns one reference.
 * The bag and string appends wrap their argument in a value and hand it to PropListAppendValue,
 * which stores it or frees it, so callers have nothing to undo after a failure. PropListGetItem
 * copies an item without adding a reference, while PropListGetString returns a string the caller
 * must release.
 */
#include "NPropList.h"

#include "NMemory.h"
#include "NPropBag.h"

NPropList* PropListCreate(u32 capacity) {
  if (capacity > kPropListMaxCapacity) return nullptr;
  if (capacity == 0) capacity = 1;
  NPropList* list = static_cast<NPropList*>(MemAlloc(sizeof(NPropList)));
  if (!list) return nullptr;
  list->items = static_cast<NPropValue*>(MemAlloc(static_cast<u64>(capacity) * sizeof(NPropValue)));
  if (!list->items) {
    MemFree(list);
    return nullptr;
  }
  list->refCount = 1;
  list->count = 0;
  list->capacity = capacity;
  return list;
}

void PropListRelease(NPropList* list) {
  if (!list) return;
  if (--list->refCount > 0) return;
  for (u32 i = 0; i < list->count; ++i) PropValueFree(list->items[i]);
  MemFree(list->items);
  MemFree(list);
}

bool PropListAppendValue(NPropList* list, NPropValue value) {
  if (!list) {
    PropValueFree(value);
    return false;
  }
  if (list->count == list->capacity) {
    // Doubling is done in 64 bits and clamped: 0x2000000 would become 0x4000000 and is cut to
    // 0x3FFFFFF. At that limit grown equals the capacity, items stays null and the append fails.
    u64 grown = list->capacity ? static_cast<u64>(list->capacity) * 2 : 1;
    if (grown > kPropListMaxCapacity) grown = kPropListMaxCapacity;
    NPropValue* items = grown > list->capacity
                            ? static_cast<NPropValue*>(MemRealloc(list->items, grown * sizeof(NPropValue)))
                            : nullptr;
    if (!items) {
      PropValueFree(value);
      return false;
    }
    list->items = items;
    list->capacity = static_cast<u32>(grown);
  }
  list->items[list->count++] = value;
  return true;
}

void PropListAppendBag(NPropList* list, NPropBag* bag) {
  // The reference is added before the append so that a failed append, which releases the value,
  // leaves the caller's own reference intact.
  if (list && bag) bag->refCount++;
  NPropValue v;
  v.type = kPropBag;
  v.payload.p = list ? bag : nullptr;
  PropListAppendValue(list, v);
}

void PropListAppendString(NPropList* list, NString value) {
  NPropValue v;
  v.type = kPropString;
  v.payload.p = StringIsSharedEmpty(&value) ? nullptr : value.data;  // the list takes the reference
  PropListAppendValue(list, v);
}

u32 PropListCount(const NPropList* list) { return list ? list->count : 0; }

NPropValue PropListGetItem(const NPropList* list, u32 index) {
  if (!list || index >= list->count) return PropValueNone();
  return list->items[index];
}

NString PropListGetString(const NPropList* list, u32 index) {
  NPropValue v = PropListGetItem(list, index);
  if (v.type != kPropString || !v.payload.p) return StringNull();
  // A borrowed view of the list's pointer: it must not be released, only the copy belongs to the
  // caller.
  NString stored{static_cast<char*>(v.payload.p)};
  return StringCopy(&stored);
}

void PropListFreeValue(NPropList* list, NPropValue value) { PropValueFree(value); }
