/*
 * Stores the dynamic table as a ring whose capacity is a power of two, so that masking replaces
 * the modulo even when an unsigned subtraction wraps. New entries go in at head and old ones leave
 * from the other end, while size tracks the total that maximum limits. The static table's strings
 * are created on first use and kept with the table until it is freed.
 */
#include "net/NHpackTable.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "net/NHpackTables.h"

namespace {

constexpr u32 kFirstCapacity = 8;
constexpr u32 kMostEntries = (1u << 30) - 1;

void EvictOldest(NHpackTable* t) {
  // With capacity 8, head 2 and count 5, the oldest entry is in slot (2 - 5) & 7 = 5.
  u32 slot = (t->head - static_cast<u32>(t->count)) & (t->capacity - 1);
  NHpackEntry* e = &t->entries[slot];
  t->size -= e->size;
  StringRelease(&e->name);
  StringRelease(&e->value);
  e->size = 0;
  --t->count;
}

}  // namespace

void HpackTableInit(NHpackTable* t) {
  memset(t, 0, sizeof(*t));
  t->maximum = kHpackDefaultTableSize;
  t->bound = kHpackDefaultTableSize;
}

// Leaves maximum and bound alone; the ring is allocated again by the next add.
void HpackTableFree(NHpackTable* t) {
  while (t->count > 0) EvictOldest(t);
  MemFree(t->entries);
  t->entries = nullptr;
  t->capacity = 0;
  if (t->staticStrings) {
    for (u32 i = 0; i < 122; ++i) StringRelease(&t->staticStrings[i]);
    MemFree(t->staticStrings);
    t->staticStrings = nullptr;
  }
  t->head = 0;
  t->size = 0;
}

bool HpackTableGrow(NHpackTable* t, u32 needed) {
  if (needed <= t->capacity) return true;
  // Limits the doubled capacity to 2^30, which still fits the i32 cast below.
  if (needed > kMostEntries) return false;
  u32 cap = t->capacity ? t->capacity : kFirstCapacity;
  while (cap < needed) cap *= 2;
  NHpackEntry* ring = static_cast<NHpackEntry*>(MemCalloc(static_cast<i32>(cap), sizeof(NHpackEntry)));
  if (!ring) return false;
  // Repack oldest first from slot 0, so the head follows the newest.
  u32 n = static_cast<u32>(t->count);
  // The strings move with their entries, so the old array is freed without releasing them.
  for (u32 i = 0; i < n; ++i) ring[i] = t->entries[(t->head - n + i) & (t->capacity - 1)];
  MemFree(t->entries);
  t->entries = ring;
  t->capacity = cap;
  t->head = n & (cap - 1);
  return true;
}

// name and value must not be strings inside the table, as eviction could release them before they
// are copied.
bool HpackTableAdd(NHpackTable* t, const NString* name, const NString* value) {
  // Summed in 64 bits so that long strings cannot wrap past the limit.
  u64 size = static_cast<u64>(StringLength(name)) + static_cast<u64>(StringLength(value)) + kHpackEntryOverhead;
  if (size > t->maximum) {
    // RFC 7541 section 4.4: an entry larger than the table empties it and is not added.
    while (t->count > 0) EvictOldest(t);
    return true;
  }
  while (t->count > 0 && t->size + size > t->maximum) EvictOldest(t);
  if (static_cast<u32>(t->count) == t->capacity && !HpackTableGrow(t, t->capacity + 1)) return false;
  NHpackEntry* e = &t->entries[t->head];
  e->name = StringCopy(name);
  e->value = StringCopy(value);
  e->size = static_cast<u32>(size);
  t->head = (t->head + 1) & (t->capacity - 1);
  ++t->count;
  t->size += static_cast<u32>(size);
  return true;
}

void HpackTableSetMax(NHpackTable* t, u32 maximum) {
  t->maximum = maximum;
  while (t->count > 0 && t->size > t->maximum) EvictOldest(t);
}

const NHpackEntry* HpackTableAt(const NHpackTable* t, u32 k) {
  if (k >= static_cast<u32>(t->count)) return nullptr;
  // k = 0 is the slot just before head. The pointer holds only until the table next changes.
  return &t->entries[(t->head - 1 - k) & (t->capacity - 1)];
}

namespace {

bool SharedText(NString* cache, const char* text, u32 n, NString* out) {
  // Empty text is never cached; the copy of the empty slot serves for it.
  if (n && StringIsEmpty(cache)) {
    *cache = StringFromData(text, static_cast<i32>(n));
    if (static_cast<u32>(StringLength(cache)) != n) return false;
  }
  *out = StringCopy(cache);
  return true;
}

}  // namespace

bool HpackStaticStrings(NHpackTable* t, u32 index, NString* name, NString* value) {
  if (index < 1 || index > 61) return false;
  if (!t->staticStrings) {
    // Two slots for each of the 61 entries: index 1 uses 0 and 1, index 61 uses 120 and 121.
    t->staticStrings = static_cast<NString*>(MemCalloc(122, sizeof(NString)));
    if (!t->staticStrings) return false;
  }
  const NHpackStaticEntry& e = kHpackStatic[index - 1];
  NString* slot = &t->staticStrings[2 * (index - 1)];
  if (!SharedText(slot, e.name, e.nameLength, name)) return false;
  // If the value fails, name is already set and remains the caller's to release.
  return !value || SharedText(slot + 1, e.value, e.valueLength, value);
}
