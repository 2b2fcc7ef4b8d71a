/*
 * Tests a chained hash table from u32 keys to NPropValue: lookups and removals within one chain,
 * growth under load and explicit rehashing. A missing key reads as kPropNone, so the tests need no
 * separate error path. Table pairs init and free around each case and picks the starting bucket
 * count.
 */
#include <gtest/gtest.h>

#include "NClasses/NTagTable.h"

namespace {

NPropValue U32(u32 v) {
  NPropValue p;
  p.type = kPropU32;
  p.payload.u = v;
  return p;
}

struct Table {
  NTagTable t;
  explicit Table(i32 buckets) {
    // Init must come first, as the resize works on an already valid table; a size of 0 leaves it
    // without buckets.
    TagTableInit(&t);
    TagTableResize(&t, buckets);
  }
  ~Table() { TagTableFree(&t); }
};

TEST(TagTableTest, InsertSetRemoveAndChains) {
  Table table(100);
  NTagTable* t = &table.t;
  // 1, 101 and 201 share a bucket, so removals exercise the head, middle and tail of one chain.
  for (u32 key : {1u, 101u, 201u, 7u}) EXPECT_TRUE(TagTableInsert(t, key, U32(key * 10)));
  // Insert refuses a key that is present and keeps its value; TagTableSet replaces it and hands
  // back the old one.
  EXPECT_FALSE(TagTableInsert(t, 101, U32(5)));
  EXPECT_EQ(1010u, TagTableGet(t, 101).payload.u);
  NPropValue old = TagTableSet(t, 101, U32(6));
  EXPECT_EQ(1010u, old.payload.u);
  EXPECT_EQ(6u, TagTableGet(t, 101).payload.u);
  EXPECT_EQ(kPropNone, TagTableSet(t, 55, U32(55)).type);  // absent: inserted
  EXPECT_EQ(kPropNone, TagTableGet(t, 56).type);

  EXPECT_TRUE(TagTableRemove(t, 101));
  EXPECT_TRUE(TagTableRemove(t, 201));
  EXPECT_FALSE(TagTableRemove(t, 201));
  EXPECT_TRUE(TagTableContains(t, 1));
  EXPECT_EQ(10u, TagTableGet(t, 1).payload.u);
  // Five keys went in (1, 101, 201, 7 and 55) and two came out; the failed second removal of 201
  // must not lower the count.
  EXPECT_EQ(3, t->count);

  TagTableClear(t);
  EXPECT_EQ(0, t->count);
  EXPECT_EQ(100u, t->bucketCount);
  EXPECT_FALSE(TagTableContains(t, 1));
}

TEST(TagTableTest, NoBucketsRefusesInserts) {
  Table table(0);
  EXPECT_EQ(0u, table.t.bucketCount);
  EXPECT_FALSE(TagTableInsert(&table.t, 1, U32(1)));
  EXPECT_EQ(kPropNone, TagTableGet(&table.t, 1).type);
}

TEST(TagTableTest, GrowsAtThreeQuartersLoad) {
  Table table(5);
  // Three entries stay below the limit: 300 < 375.
  for (u32 key = 0; key < 3; ++key) TagTableInsert(&table.t, key, U32(key));
  EXPECT_EQ(5u, table.t.bucketCount);
  TagTableInsert(&table.t, 3, U32(3));  // 4 x 100 >= 5 x 75
  EXPECT_EQ(10u, table.t.bucketCount);
  for (u32 key = 0; key < 4; ++key) EXPECT_EQ(key, TagTableGet(&table.t, key).payload.u);
}

TEST(TagTableTest, RehashKeepsEveryEntry) {
  Table table(5);
  for (u32 key = 0; key < 40; ++key) ASSERT_TRUE(TagTableInsert(&table.t, key * 3, U32(key)));
  for (u32 n : {2u, 7u, 1000u}) {
    ASSERT_TRUE(TagTableRehash(&table.t, n));
    // A request for 2 is raised to the minimum of 5, so the 40 entries sit eight to a bucket and
    // must still all be found.
    EXPECT_EQ(n < 5 ? 5u : n, table.t.bucketCount);
    EXPECT_EQ(40, table.t.count);
    for (u32 key = 0; key < 40; ++key) EXPECT_EQ(key, TagTableGet(&table.t, key * 3).payload.u) << n;
  }
  // A refused size leaves buckets and entries untouched: still 1000, with key 117 (39 x 3) in
  // place.
  EXPECT_FALSE(TagTableRehash(&table.t, kTagTableMaxBuckets + 1));
  EXPECT_EQ(1000u, table.t.bucketCount);
  EXPECT_EQ(39u, TagTableGet(&table.t, 117).payload.u);
}

}  // namespace
