// Writing property bags and lists as JSON (compact and pretty, depth-limited) and as flat text, with tag
// names from both tables.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

#include "NClasses/NMemory.h"
#include "NClasses/NPropBag.h"
#include "NClasses/NPropList.h"
#include "NClasses/NPropWriter.h"
#include "TestText.h"

namespace {

const NTagName kFirst[] = {{7, "seven"}, {3, "three"}, {10, "y"}, {11, "x"}, {12, "name"}, {20, nullptr}};
const NTagName kSecond[] = {{3, "other"}, {4, "four"}};
// Lookup takes the first table before the second, so tag 3 is "three" and "other" does not appear
// in the expected texts. The row counts must be kept in step with the arrays.
const NTagNames kNames = {kFirst, 6, kSecond, 2};

class PropWriterTest : public testing::Test {
 protected:
  void SetUp() override { SetPropTagNames(&kNames); }
  void TearDown() override { SetPropTagNames(nullptr); }
};

TEST_F(PropWriterTest, TagNamesFromBothTables) {
  NPropBag* bag = PropBagCreate(0);
  // The tag goes through a signed format, which is why 0xFFFFFFFF comes out as -1.
  for (u32 tag : {3u, 4u, 20u, 999u, 0xFFFFFFFFu}) PropBagSetU8(bag, tag, 1);
  // The first table wins over the second; a row without a name and an unknown tag use "tag_%d".
  EXPECT_EQ("{\"three\":1,\"four\":1,\"tag_20\":1,\"tag_999\":1,\"tag_-1\":1}", Take(PropBagToJson(bag, false)));
  NString plain = StringNull();
  // With null for the names, even tags 3 and 4 fall back to the numbered form; the tables
  // installed by SetUp are not consulted.
  WriteJsonObject(&plain, bag, 0, false, nullptr);
  EXPECT_EQ("{\"tag_3\":1,\"tag_4\":1,\"tag_20\":1,\"tag_999\":1,\"tag_-1\":1}", Take(plain));
  PropBagRelease(bag);
  EXPECT_EQ("{}", Take(PropBagToJson(nullptr, true)));
  EXPECT_EQ("", Take(PropBagToText(nullptr)));
}

// Copies the bytes because reading a double through a u64 pointer would break the aliasing rules.
// The result goes into a payload unchanged.
u64 Bits(double d) {
  u64 b;
  memcpy(&b, &d, sizeof(b));
  return b;
}

TEST_F(PropWriterTest, ScalarValuesAsJson) {
  struct Case {
    i32 type;
    u64 bits;
    const char* want;
  };
  // Signed values are sign-extended to 64 bits, so -5 is stored as 0xFFFFFFFFFFFFFFFB and the
  // writer must read it by its type. The float row also carries the bits of a double. JSON cannot
  // express NaN or infinity, so they are written as 0.00, and a string with a null payload becomes
  // an empty string, not null.
  const Case kCases[] = {
      {kPropI8, static_cast<u64>(-5), "-5"},
      {kPropU8, 200, "200"},
      {kPropI16, static_cast<u64>(-300), "-300"},
      {kPropU16, 65535, "65535"},
      {kPropI32, static_cast<u64>(static_cast<i64>(INT32_MIN)), "-2147483648"},
      {kPropU32, 4000000000u, "4000000000"},
      {kPropI64, static_cast<u64>(INT64_MIN), "-9223372036854775808"},
      {kPropU64, UINT64_MAX, "18446744073709551615"},
      {kPropU32Alt, 7, "7"},
      {kPropI32Alt, static_cast<u64>(-7), "-7"},
      {kPropU64Alt, UINT64_MAX, "18446744073709551615"},
      {kPropI64Alt, static_cast<u64>(-1), "-1"},
      {kPropDouble, Bits(2.5), "2.50"},
      {kPropDouble, Bits(NAN), "0.00"},
      {kPropDouble, Bits(INFINITY), "0.00"},
      {kPropDouble, Bits(-INFINITY), "0.00"},
      {kPropFloat, Bits(-3.14159), "-3.14"},
      {kPropBool, 1, "true"},
      {kPropBool, 0, "false"},
      {kPropNone, 0, "null"},
      {kPropWString, 0, "null"},
      {16, 0, "null"},
      {kPropString, 0, "\"\""},
  };
  for (const Case& c : kCases) {
    NPropValue v;
    v.type = c.type;
    v.payload.u = c.bits;
    NString out = StringNull();
    WriteJsonValue(&out, &v, 0, false, &kNames);
    EXPECT_EQ(c.want, Take(out)) << "type " << c.type;
  }
}

TEST_F(PropWriterTest, StringsEscapedBytesAndBoolsNormalised) {
  NPropBag* bag = PropBagCreate(0);
  // The literal is split after \x01 because a hex escape would otherwise swallow the following b.
  // The slash, the two-byte character and 0x7F pass through unescaped.
  PropBagSetCStr(bag, 1, "a\x01" "b\tc\"d\\e\n/\xC3\xA9\x7F");
  // Bytes have no JSON form here: the key is still written, with null as its value.
  PropBagSetBytes(bag, 2, BytesFromData("xyz", 3));
  PropBagSetString(bag, 30, StringFromCStr(""));
  PropBagSetBool(bag, 40, 0x100);  // only the low byte counts
  PropBagSetBool(bag, 5, 2);
  EXPECT_EQ("{\"tag_1\":\"a\\u0001b\\tc\\\"d\\\\e\\n/\xC3\xA9\x7F\",\"tag_2\":null,\"tag_30\":\"\","
            "\"tag_40\":false,\"tag_5\":true}",
            Take(PropBagToJson(bag, false)));
  PropBagRelease(bag);
}

TEST_F(PropWriterTest, DepthLimitWritesEmptyContainers) {
  // A chain of 70 bags; the one at depth 65 is written as {} and a list beside it as [].
  NPropBag* root = PropBagCreate(0);
  NPropBag* at = root;
  // The root is depth 0, and each round hangs the bag of the given depth under the previous one.
  // At 65 the list is added to the bag of depth 64, which makes it a sibling of the first bag that
  // is cut.
  for (i32 depth = 1; depth <= 70; ++depth) {
    NPropBag* next = PropBagCreate(0);
    PropBagSetBag(at, 1, next);
    if (depth == 65) {
      NPropList* list = PropListCreate(1);
      // The list has an item so that [] in the output proves the limit was applied and not that
      // the list was empty.
      PropListAppendString(list, StringFromCStr("deep"));
      PropBagSetList(at, 2, list);
      PropListRelease(list);
    }
    PropBagRelease(next);  // the parent holds it now
    at = next;
  }
  PropBagSetU8(at, 1, 1);
  std::string want;
  // Depths 0 to 64 are 65 bags written in full, hence 65 openings and as many closing braces
  // around the cut pair.
  for (i32 i = 0; i < 65; ++i) want += "{\"tag_1\":";
  want += "{},\"tag_2\":[]";
  for (i32 i = 0; i < 65; ++i) want += "}";
  EXPECT_EQ(want, Take(PropBagToJson(root, false)));
  PropBagRelease(root);
}

TEST_F(PropWriterTest, PrettyJson) {
  NPropBag* bag = PropBagCreate(0);
  NPropBag* nested = PropBagCreate(0);
  NPropBag* empty = PropBagCreate(0);
  NPropList* list = PropListCreate(2);
  PropBagSetBool(nested, 4, 1);
  PropListAppendString(list, StringFromCStr("s"));
  PropListAppendBag(list, empty);
  PropBagSetI32(bag, 7, 1);
  PropBagSetBag(bag, 3, nested);
  PropBagSetList(bag, 10, list);
  // The containers hold their own references by now, so dropping the local ones leaves a tree that
  // goes away with bag.
  PropBagRelease(nested);
  PropBagRelease(empty);
  PropListRelease(list);
  // Indentation grows by two spaces per level, and an empty container stays on one line even in
  // pretty form.
  EXPECT_EQ(
      "{\n"
      "  \"seven\": 1,\n"
      "  \"three\": {\n"
      "    \"four\": true\n"
      "  },\n"
      "  \"y\": [\n"
      "    \"s\",\n"
      "    {}\n"
      "  ]\n"
      "}",
      Take(PropBagToJson(bag, true)));
  PropBagRelease(bag);
}

// Each line is a path of tag names joined by dots, with list positions in brackets, followed by
// the value as JSON. For the first line the walk goes from root through tag 10 (y), tag 11 (x) and
// item 0 to tag 12 (name).
TEST_F(PropWriterTest, FlatText) {
  NPropBag* root = PropBagCreate(0);
  NPropBag* y = PropBagCreate(0);
  NPropList* x = PropListCreate(1);
  NPropBag* first = PropBagCreate(0);
  PropBagSetCStr(first, 12, "n\"0");
  PropBagSetU16(first, 7, 5);
  PropListAppendBag(x, first);
  PropListAppendString(x, StringFromCStr("s"));
  // A list inside a list is not walked further: it becomes one line, x[2], holding compact JSON.
  NPropList* inner = PropListCreate(1);
  PropListAppendString(inner, StringFromCStr("q"));
  NPropValue five;
  five.type = kPropU32;
  five.payload.u = 5;
  PropListAppendValue(inner, five);
  NPropValue innerValue;
  innerValue.type = kPropList;
  innerValue.payload.p = inner;  // the outer list takes this reference
  PropListAppendValue(x, innerValue);
  NPropBag* empty = PropBagCreate(0);
  // As item 3 of x this bag gives no line either, so the output has no y.x[3].
  PropListAppendBag(x, empty);
  PropBagSetList(y, 11, x);
  PropBagSetBag(root, 10, y);
  PropBagSetDouble(root, 7, 2.5);
  PropBagSetBag(root, 3, empty);  // an empty bag writes no line
  NPropList* none = PropListCreate(0);
  PropBagSetList(root, 4, none);  // nor does an empty list
  // inner is missing from these releases because PropListAppendValue took over its only reference;
  // releasing it here would drop it twice. The others were added through setters that keep a
  // reference of their own.
  for (NPropBag* b : {y, first, empty}) PropBagRelease(b);
  PropListRelease(x);
  PropListRelease(none);
  EXPECT_EQ(
      "y.x[0].name: \"n\\\"0\"\n"
      "y.x[0].seven: 5\n"
      "y.x[1]: \"s\"\n"
      "y.x[2]: [\"q\",5]\n"
      "seven: 2.50\n",
      Take(PropBagToText(root)));
  PropBagRelease(root);
}

}  // namespace
