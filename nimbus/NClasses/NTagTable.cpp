/*
 * Keeps entries in doubly linked chains that hang off an array of bucket heads. A table starts
 * without buckets, and TagTableResize or TagTableRehash must supply them before an insert can
 * succeed. Lookup, insertion and removal then all pick the chain by key modulo bucket count, so a
 * change of that count has to relink every node, which MoveInto does for both explicit rehashing
 * and growth after an insert. Nodes are moved rather than copied, so growing allocates just the
 * new array.
 */
#include "NTagTable.h"

#include "NMemory.h"

namespace {

constexpr u32 kGrowthLimit = 0x4000000;  // no doubling from this bucket count on
constexpr u32 kMinBuckets = 5;

NTagNode* Find(const NTagTable* t, u32 key) {
  // Without this test the modulo below would divide by zero on a table that has no buckets.
  if (!t->buckets || t->bucketCount == 0) return nullptr;
  for (NTagNode* n = t->buckets[key % t->bucketCount]; n; n = n->next) {
    if (n->key == key) return n;
  }
  return nullptr;
}

// The node's key must be set already, since it selects the chain. The old head's back link is
// updated so that TagTableRemove can unlink from the middle.
void PushFront(NTagNode** buckets, u32 bucketCount, NTagNode* n) {
  NTagNode** head = &buckets[n->key % bucketCount];
  n->prev = nullptr;
  n->next = *head;
  if (*head) (*head)->prev = n;
  *head = n;
}

NTagNode** AllocateBuckets(u32 n) {
  return static_cast<NTagNode**>(MemCalloc(static_cast<i32>(n), sizeof(NTagNode*)));
}

// Relinks every node into a new array; the old array is freed. Old buckets are visited in order and
// each node goes to the front of its new chain.
void MoveInto(NTagTable* t, NTagNode** buckets, u32 bucketCount) {
  for (u32 b = 0; b < t->bucketCount; ++b) {
    NTagNode* n = t->buckets[b];
    while (n) {
      // PushFront overwrites n->next, so the rest of the old chain is remembered first.
      NTagNode* next = n->next;
      PushFront(buckets, bucketCount, n);
      n = next;
    }
  }
  MemFree(t->buckets);
  t->buckets = buckets;
  t->bucketCount = bucketCount;
}

void FreeNodes(NTagTable* t) {
  if (!t->buckets) return;
  for (u32 b = t->bucketCount; b-- > 0;) {
    NTagNode* n = t->buckets[b];
    while (n) {
      NTagNode* next = n->next;
      MemFree(n);
      n = next;
    }
    t->buckets[b] = nullptr;
  }
  t->count = 0;
}

void GrowAfterInsert(NTagTable* t) {
  // Growth starts at 75 percent load: with 5 buckets, 3 entries give 300 < 375 and nothing
  // happens, while the 4th gives 400 and doubles the array to 10. The products are 64-bit so that
  // large counts cannot overflow.
  u64 load = static_cast<u64>(t->count) * 100;
  if (load < static_cast<u64>(t->bucketCount) * 75 || t->bucketCount >= kGrowthLimit) return;
  u32 grown = t->bucketCount * 2;
  if (grown >= kTagTableMaxBuckets + 1) return;
  NTagNode** buckets = AllocateBuckets(grown);
  if (!buckets) return;  // the table keeps working at a higher load
  MoveInto(t, buckets, grown);
}

}  // namespace

void TagTableInit(NTagTable* t) {
  t->buckets = nullptr;
  t->bucketCount = 0;
  t->count = 0;
}

void TagTableResize(NTagTable* t, i32 n) {
  TagTableFree(t);
  if (n <= 0 || static_cast<u32>(n) > kTagTableMaxBuckets) return;
  t->buckets = AllocateBuckets(static_cast<u32>(n));
  if (t->buckets) t->bucketCount = static_cast<u32>(n);
}

bool TagTableRehash(NTagTable* t, u32 n) {
  if (n < kMinBuckets) n = kMinBuckets;
  if (n > kTagTableMaxBuckets) return false;
  NTagNode** buckets = AllocateBuckets(n);
  if (!buckets) return false;
  // The entries move with the table: a bag that reserves room after it has been filled keeps them.
  MoveInto(t, buckets, n);
  return true;
}

bool TagTableContains(const NTagTable* t, u32 key) { return Find(t, key) != nullptr; }

NPropValue TagTableGet(const NTagTable* t, u32 key) {
  NTagNode* n = Find(t, key);
  return n ? n->value : PropValueNone();
}

// A duplicate key is refused and its stored value stays; TagTableSet is the call that replaces.
bool TagTableInsert(NTagTable* t, u32 key, NPropValue value) {
  if (!t->buckets || t->bucketCount == 0 || Find(t, key)) return false;
  NTagNode* n = static_cast<NTagNode*>(MemAlloc(sizeof(NTagNode)));
  if (!n) return false;
  n->key = key;
  n->value = value;
  PushFront(t->buckets, t->bucketCount, n);
  t->count++;
  GrowAfterInsert(t);
  return true;
}

// The replaced value is handed back because the table does not free what it references; the caller
// has to.
NPropValue TagTableSet(NTagTable* t, u32 key, NPropValue value) {
  NTagNode* n = Find(t, key);
  if (!n) {
    TagTableInsert(t, key, value);
    return PropValueNone();
  }
  NPropValue old = n->value;
  n->value = value;
  return old;
}

bool TagTableRemove(NTagTable* t, u32 key) {
  NTagNode* n = Find(t, key);
  if (!n) return false;
  // A node without a predecessor is the head of its chain, so the bucket itself must be pointed at
  // the next node.
  if (n->prev) {
    n->prev->next = n->next;
  } else {
    t->buckets[key % t->bucketCount] = n->next;
  }
  if (n->next) n->next->prev = n->prev;
  MemFree(n);
  t->count--;
  return true;
}

void TagTableClear(NTagTable* t) { FreeNodes(t); }

void TagTableFree(NTagTable* t) {
  FreeNodes(t);
  MemFree(t->buckets);
  TagTableInit(t);
}
