/*
 * Stores typed values under numeric tags: a hash table finds a value, and a vector of tags keeps
 * the order of first insertion for PropBagKeyAt and drives the cleanup. Every setter goes through
 * SetValue, which owns the value it is given and frees it when it cannot be stored. Strings and
 * byte arrays hand over the caller's reference, while lists and nested bags gain one of their own.
 * PropBagReserve supplies the buckets, without which a setter stores nothing. Reference counts are
 * plain integers, so threads sharing a bag need their own locking.
 */
#include "NPropBag.h"

#include "NMemory.h"
#include "NPropList.h"

namespace {

bool IsPrime(u32 n) {
  if (n < 2) return false;
  // d * d cannot overflow here: the one caller asks about numbers from 7 to 251.
  for (u32 d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

// 5 buckets for small hints, the smallest prime above the hint up to 249, the hint itself beyond.
u32 BucketCountForHint(i32 hint) {
  if (hint <= 5) return 5;
  if (hint >= 250) return static_cast<u32>(hint);
  // Starting above the hint, 6 gives 7, 7 gives 11 and 249 gives 251.
  u32 n = static_cast<u32>(hint) + 1;
  while (!IsPrime(n)) ++n;
  return n;
}

// Gives the tag vector room for `slots` tags, keeping the tags it holds.
bool ReserveTags(NIntVector* v, u32 slots) {
  if (!v->items) return IntVectorReserve(v, slots);
  if (slots <= v->capacity) return true;
  // The result goes to a temporary, so that on failure the vector still holds its old array and
  // tags.
  u32* items = static_cast<u32*>(MemRealloc(v->items, static_cast<u64>(slots) * sizeof(u32)));
  if (!items) return false;
  v->items = items;
  v->capacity = slots;
  return true;
}

NPropValue Scalar(i32 type, u64 bits) {
  NPropValue v;
  v.type = type;
  // The full 64 bits are written, so narrower unsigned types leave the upper ones zero.
  v.payload.u = bits;
  return v;
}

NPropValue Pointer(i32 type, void* p) {
  NPropValue v;
  v.type = type;
  v.payload.p = p;
  return v;
}

void SetValue(NPropBag* bag, u32 tag, NPropValue value) {
  if (!bag) {
    PropValueFree(value);
    return;
  }
  if (TagTableInsert(&bag->table, tag, value)) {
    // A table entry without a tag in the vector would never be freed by FreeContents, so when the
    // push fails the entry is taken out again.
    if (!IntVectorPush(&bag->tags, tag)) {
      TagTableRemove(&bag->table, tag);
      PropValueFree(value);
    }
    return;
  }
  // The insert fails for a tag already present as well as for lack of memory or buckets; this
  // tells the cases apart. Replacing a value leaves the vector alone, so the tag keeps its place
  // and is listed once.
  if (TagTableContains(&bag->table, tag)) {
    PropValueFree(TagTableSet(&bag->table, tag, value));
    return;
  }
  PropValueFree(value);  // no buckets, or no memory for the node
}

NPropBag* InitEmpty(void* memory, i32 refCount) {
  NPropBag* bag = static_cast<NPropBag*>(memory);
  // The memory is taken as raw: whatever it held is overwritten, not released.
  bag->refCount = refCount;
  TagTableInit(&bag->table);
  IntVectorInit(&bag->tags);
  return bag;
}

void FreeContents(NPropBag* bag) {
  // Values are reached through the tags, so this must run before either container is freed.
  for (u32 i = 0; i < IntVectorCount(&bag->tags); ++i) {
    PropValueFree(TagTableGet(&bag->table, IntVectorAt(&bag->tags, i)));
  }
  IntVectorFree(&bag->tags);
  TagTableFree(&bag->table);
}

}  // namespace

void* PropBagAlloc(u64 size) { return MemAlloc(size < sizeof(NPropBag) ? sizeof(NPropBag) : size); }

NPropBag* PropBagInit(void* memory, i32 hint) {
  if (!memory) return nullptr;
  // The count starts at 0, unlike the 1 of PropBagCreate: the caller takes its own reference. The
  // bag is returned even when sizing it fails.
  NPropBag* bag = InitEmpty(memory, 0);
  PropBagReserve(bag, hint);
  return bag;
}

NPropBag* PropBagCreate(i32 hint) {
  if (hint > kPropBagMaxHint) return nullptr;
  void* memory = PropBagAlloc(sizeof(NPropBag));
  if (!memory) return nullptr;
  NPropBag* bag = InitEmpty(memory, 1);
  if (!PropBagReserve(bag, hint)) {
    FreeContents(bag);
    MemFree(bag);
    return nullptr;
  }
  return bag;
}

bool PropBagReserve(NPropBag* bag, i32 hint) {
  if (!bag || hint > kPropBagMaxHint) return false;
  if (hint < 0) hint = 0;
  if (!TagTableRehash(&bag->table, BucketCountForHint(hint))) return false;
  // A hint of 0 on a new bag needs only the 5 buckets; the tag array can wait for the first push.
  if (hint == 0 && !bag->tags.items) return true;
  if (ReserveTags(&bag->tags, static_cast<u32>(hint))) return true;
  // An empty bag gives its buckets back, as if it had never been sized; a filled one keeps its entries.
  if (bag->table.count == 0) TagTableFree(&bag->table);
  return false;
}

i32 PropBagAddRef(NPropBag* bag) { return bag ? ++bag->refCount : 0; }

void PropBagRelease(NPropBag* bag) {
  if (!bag) return;
  // Compares the count before the decrement: 2 leaves one owner, while 1 or 0 frees the bag.
  if (bag->refCount-- > 1) return;
  FreeContents(bag);
  MemFree(bag);
}

void PropBagSetU8(NPropBag* bag, u32 tag, u8 value) { SetValue(bag, tag, Scalar(kPropU8, value)); }
void PropBagSetU16(NPropBag* bag, u32 tag, u16 value) { SetValue(bag, tag, Scalar(kPropU16, value)); }
void PropBagSetU32(NPropBag* bag, u32 tag, u32 value) { SetValue(bag, tag, Scalar(kPropU32, value)); }
void PropBagSetU64(NPropBag* bag, u32 tag, u64 value) { SetValue(bag, tag, Scalar(kPropU64, value)); }

void PropBagSetI32(NPropBag* bag, u32 tag, i32 value) {
  // Sign-extended to 64 bits: -1 is stored with all bits set, so the payload also reads as -1 when
  // taken as a 64-bit signed value.
  SetValue(bag, tag, Scalar(kPropI32, static_cast<u64>(static_cast<i64>(value))));
}

void PropBagSetI64(NPropBag* bag, u32 tag, i64 value) {
  SetValue(bag, tag, Scalar(kPropI64, static_cast<u64>(value)));
}

void PropBagSetDouble(NPropBag* bag, u32 tag, double value) {
  NPropValue v;
  v.type = kPropDouble;
  v.payload.d = value;
  SetValue(bag, tag, v);
}

void PropBagSetBool(NPropBag* bag, u32 tag, i32 value) {
  // Only the low byte decides: 2 is stored as 1, but 256 as 0.
  SetValue(bag, tag, Scalar(kPropBool, (value & 0xFF) != 0 ? 1 : 0));
}

void PropBagSetString(NPropBag* bag, u32 tag, NString value) {
  // The bag takes over the caller's reference, which the by-value parameter hands to it.
  void* p = StringIsSharedEmpty(&value) ? nullptr : value.data;
  SetValue(bag, tag, Pointer(kPropString, p));
}

void PropBagSetCStr(NPropBag* bag, u32 tag, const char* text) {
  if (!text) {
    SetValue(bag, tag, Pointer(kPropString, nullptr));
    return;
  }
  PropBagSetString(bag, tag, StringFromCStr(text));
}

void PropBagSetBytes(NPropBag* bag, u32 tag, NByteArray value) {
  // The shared empty array is stored as a null pointer, so a null payload of this type means
  // empty, not absent.
  void* p = BytesIsSharedEmpty(&value) ? nullptr : value.data;
  SetValue(bag, tag, Pointer(kPropBytes, p));
}

void PropBagSetList(NPropBag* bag, u32 tag, NPropList* list) {
  // The reference is added before SetValue frees the old value, so storing the same list again
  // under its tag cannot destroy it.
  if (bag && list) list->refCount++;
  // Without a bag no reference was added, so null is passed on; otherwise SetValue would free a
  // reference that belongs to the caller.
  SetValue(bag, tag, Pointer(kPropList, bag ? list : nullptr));
}

void PropBagSetBag(NPropBag* bag, u32 tag, NPropBag* nested) {
  // The nested bag is held until its tag is replaced or this bag is freed. Bags that hold each
  // other in a cycle keep their counts above 0 and are not freed.
  if (bag && nested) nested->refCount++;
  SetValue(bag, tag, Pointer(kPropBag, bag ? nested : nullptr));
}

NPropValue PropBagGet(const NPropBag* bag, u32 tag) {
  // The value still belongs to the bag: FreeContents frees what this same lookup returns, so a
  // pointer in it must not outlive the entry.
  return bag ? TagTableGet(&bag->table, tag) : PropValueNone();
}

i32 PropBagCount(const NPropBag* bag) { return bag ? static_cast<i32>(IntVectorCount(&bag->tags)) : 0; }

u32 PropBagKeyAt(const NPropBag* bag, i32 index) {
  // A 0 for a null bag or negative index looks the same as a stored tag of 0, so bound the index
  // with PropBagCount.
  if (!bag || index < 0) return 0;
  return IntVectorAt(&bag->tags, static_cast<u32>(index));
}

void PropBagFreeValue(NPropBag* bag, NPropValue value) { PropValueFree(value); }
