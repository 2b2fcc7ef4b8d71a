// NTagTable: chained hash table from a u32 key to an NPropValue. The bucket of a key is the key modulo
// the bucket count; keys are small, dense tags, so they need no hashing. The table stores values but
// never frees what they reference: that is its owner's job.
#pragma once
#include "NPropValue.h"

struct NTagNode {
  u32 key;
  NPropValue value;
  NTagNode* prev;
  NTagNode* next;
};

struct NTagTable {
  NTagNode** buckets;
  u32 bucketCount;
  i32 count;
};

constexpr u32 kTagTableMaxBuckets = 0x7FFFFFF;

void TagTableInit(NTagTable* t);
// Frees every node and the buckets, then allocates n empty buckets (0 < n <= kTagTableMaxBuckets); on
// failure or n <= 0 the table has no buckets.
void TagTableResize(NTagTable* t, i32 n);
// Moves every entry into a new array of max(n, 5) buckets; false (table unchanged) when n is too large
// or memory runs out.
bool TagTableRehash(NTagTable* t, u32 n);
bool TagTableContains(const NTagTable* t, u32 key);
NPropValue TagTableGet(const NTagTable* t, u32 key);  // type 0 when absent
// False when the table has no buckets, the key is present or memory runs out.
bool TagTableInsert(NTagTable* t, u32 key, NPropValue value);
// Replaces a present key's value and returns the old one; otherwise inserts and returns type 0.
NPropValue TagTableSet(NTagTable* t, u32 key, NPropValue value);
bool TagTableRemove(NTagTable* t, u32 key);
void TagTableClear(NTagTable* t);  // frees the nodes, keeps the buckets
void TagTableFree(NTagTable* t);   // frees the nodes and the buckets
