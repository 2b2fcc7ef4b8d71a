// The dynamic table of header compression (RFC 7541 section 4): a ring of entries, newest at the head,
// evicted oldest first when the sum of entry sizes (name + value + 32) would pass the maximum.
#pragma once
#include "NClasses/NString.h"
#include "NClasses/NTypes.h"

struct NHpackEntry {
  NString name;
  NString value;
  u32 size;
};

constexpr u32 kHpackDefaultTableSize = 4096;
constexpr u32 kHpackEntryOverhead = 32;

struct NHpackTable {
  NHpackEntry* entries;  // ring, oldest to newest
  u32 capacity;          // ring slots: 0, then 8 doubling (a power of two), at most 2^30 - 1 entries held
  u32 head;              // slot of the next insertion
  i32 count;
  u32 size;
  u32 maximum;
  // Encoder: the smallest maximum set since the last size update was written. Decoder: the largest size
  // update it accepts.
  u32 bound;
  u8 updatePending;  // encoder: a size update opens the next header block
  // Decoder: the static table's names and values as strings, made on first use and shared by every
  // field that names them (name of entry i at 2i, value at 2i + 1).
  NString* staticStrings;
};

void HpackTableInit(NHpackTable* t);
void HpackTableFree(NHpackTable* t);
// False when the ring cannot grow (the entry is then not added; the table is otherwise unchanged).
bool HpackTableAdd(NHpackTable* t, const NString* name, const NString* value);
void HpackTableSetMax(NHpackTable* t, u32 maximum);
bool HpackTableGrow(NHpackTable* t, u32 needed);
// The k-th newest entry (0 the newest); null beyond the count.
const NHpackEntry* HpackTableAt(const NHpackTable* t, u32 k);
// Static entry index (1 to 61) as shared strings; false when memory runs out.
bool HpackStaticStrings(NHpackTable* t, u32 index, NString* name, NString* value);
