// The property bag: insertion order, replacement, reserve, init and release of its values.
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NMemory.h"
#include "NClasses/NPropBag.h"
#include "NClasses/NPropList.h"
#include "NClasses/NPropWriter.h"
#include "TestText.h"

namespace {

const NTagName kFirst[] = {{7, "seven"}, {3, "three"}, {10, "y"}, {11, "x"}, {12, "name"}, {20, nullptr}};
const NTagName kSecond[] = {{3, "other"}, {4, "four"}};
// The counts 6 and 2 are written by hand and must match the rows above. Tag 3 is in both tables,
// with a different name in each.
const NTagNames kNames = {kFirst, 6, kSecond, 2};

// Reads the reference count in the string's header, which lets the tests tell a shared string from
// a copied one.
i32 Holders(const NString& s) { return StringHeader(&s)->count; }

class PropBagTest : public testing::Test {
 protected:
  void SetUp() override { SetPropTagNames(&kNames); }
  // The names are global state, so they are cleared before another test can see them.
  void TearDown() override { SetPropTagNames(nullptr); }
};

TEST_F(PropBagTest, InsertionOrderAndReplacement) {
  NPropBag* bag = PropBagCreate(4);
  PropBagSetU32(bag, 7, 1);
  PropBagSetCStr(bag, 3, "a");
  PropBagSetCStr(bag, 7, "replaced");  // keeps its place; the old value is dropped
  EXPECT_EQ(2, PropBagCount(bag));
  EXPECT_EQ(7u, PropBagKeyAt(bag, 0));
  EXPECT_EQ(3u, PropBagKeyAt(bag, 1));
  EXPECT_EQ(0u, PropBagKeyAt(bag, 2));
  EXPECT_EQ(0u, PropBagKeyAt(bag, -1));
  EXPECT_EQ("{\"seven\":\"replaced\",\"three\":\"a\"}", Take(PropBagToJson(bag, false)));
  PropBagRelease(bag);
}

TEST_F(PropBagTest, ReserveBucketCounts) {
  struct Case {
    i32 hint;
    u32 buckets;
  };
  // In these rows a hint below 250 is raised to a listed size, which need not be the nearest
  // prime: 6 gives 7, but 7 gives 11. From 250 on the hint itself is the bucket count. The tag
  // array takes the hint unrounded in either range.
  const Case kCases[] = {{0, 5}, {5, 5}, {6, 7}, {7, 11}, {100, 101}, {249, 251}, {250, 250}, {1000, 1000}};
  for (const Case& c : kCases) {
    NPropBag* bag = PropBagCreate(c.hint);
    ASSERT_NE(nullptr, bag);
    EXPECT_EQ(c.buckets, bag->table.bucketCount) << c.hint;
    EXPECT_EQ(static_cast<u32>(c.hint), bag->tags.capacity) << c.hint;
    PropBagRelease(bag);
  }
  EXPECT_EQ(nullptr, PropBagCreate(kPropBagMaxHint + 1));
}

TEST_F(PropBagTest, ReserveOnFilledBagKeepsEntries) {
  NString held = StringFromCStr("held");
  NPropBag* bag = PropBagCreate(0);
  // A hint of 0 gives 5 buckets, so 20 tags must share buckets before the table is rebuilt.
  for (u32 tag = 1; tag <= 20; ++tag) PropBagSetU32(bag, tag * 7, tag);
  // StringCopy adds the second holder and the bag takes that reference over, so the test releases
  // only its own.
  PropBagSetString(bag, 500, StringCopy(&held));
  EXPECT_EQ(2, Holders(held));
  ASSERT_TRUE(PropBagReserve(bag, 300));
  EXPECT_EQ(300u, bag->table.bucketCount);
  EXPECT_EQ(21, PropBagCount(bag));
  for (u32 tag = 1; tag <= 20; ++tag) {
    // Rebuilding the buckets must not disturb insertion order: tag 7 stays at index 0 and tag 140
    // at index 19.
    EXPECT_EQ(tag * 7, PropBagKeyAt(bag, static_cast<i32>(tag - 1)));
    EXPECT_EQ(tag, PropBagGet(bag, tag * 7).payload.u);
  }
  // The same data pointer means the value was moved to the new table, not duplicated.
  EXPECT_EQ(held.data, PropBagGet(bag, 500).payload.p);
  // A refused reserve leaves the filled bag as it was.
  EXPECT_FALSE(PropBagReserve(bag, kPropBagMaxHint + 1));
  EXPECT_EQ(21, PropBagCount(bag));
  PropBagRelease(bag);
  EXPECT_EQ(1, Holders(held));
  StringRelease(&held);
}

TEST_F(PropBagTest, BagFromInitReleasesItsValues) {
  // PropBagInit leaves the count at 0, so a bag may be released straight away or after one
  // PropBagAddRef has made it 1. Both routes must destroy it and drop its values.
  for (bool addRef : {false, true}) {
    NString held = StringFromCStr("held");
    NPropBag* nested = PropBagCreate(0);
    NPropBag* bag = PropBagInit(PropBagAlloc(sizeof(NPropBag)), 4);
    ASSERT_NE(nullptr, bag);
    EXPECT_EQ(0, bag->refCount);
    PropBagSetString(bag, 1, StringCopy(&held));
    PropBagSetBag(bag, 2, nested);
    PropBagSetBytes(bag, 3, BytesFromData("abc", 3));
    EXPECT_EQ(2, Holders(held));
    // PropBagSetBag adds a reference of its own, whereas PropBagSetString consumes the one passed
    // in. That is why nested still needs a release at the end.
    EXPECT_EQ(2, nested->refCount);
    if (addRef) {
      EXPECT_EQ(1, PropBagAddRef(bag));
    }
    PropBagRelease(bag);  // the only holder: everything it held is dropped with it
    EXPECT_EQ(1, Holders(held)) << addRef;
    EXPECT_EQ(1, nested->refCount) << addRef;
    PropBagRelease(nested);
    StringRelease(&held);
  }
}

TEST_F(PropBagTest, SetOnBagWithoutBucketsDropsTheValue) {
  NString held = StringFromCStr("held");
  // A hint above the limit still yields a bag, but one without buckets. A setter then cannot store
  // its value and must release it, or the copy passed below would leave held with two holders.
  NPropBag* bag = PropBagInit(PropBagAlloc(sizeof(NPropBag)), kPropBagMaxHint + 1);
  ASSERT_NE(nullptr, bag);
  PropBagSetString(bag, 1, StringCopy(&held));
  PropBagSetU8(bag, 2, 1);
  EXPECT_EQ(0, PropBagCount(bag));
  EXPECT_EQ(1, Holders(held));
  PropBagRelease(bag);
  StringRelease(&held);
  EXPECT_EQ(nullptr, PropBagInit(nullptr, 4));
}

}  // namespace
