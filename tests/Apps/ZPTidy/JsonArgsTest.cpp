/*
 * Checks the readers that take one named member from JSON text, and the wiping of strings in a
 * parsed tree. The readers parse the text themselves and fall back to "" or the caller's value
 * when it does not fit; wiping needs a root that JsonParse has filled and JsonFree later releases.
 */
#include <gtest/gtest.h>

#include <string>

#include "JsonArgs.h"
#include "TestText.h"

namespace {

TEST(JsonArgsTest, StringReader) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Names match by exact case at the top level only, and the first of two equal names wins.
  static const Case kCases[] = {
      {R"({"path":"C:\\x\u4e2d"})", "C:\\x\xe4\xb8\xad"},
      {R"({"path":"first","path":"second"})", "first"},
      {R"({"Path":"x"})", ""},
      {R"({"path":5})", ""},
      {R"({"path":"x",})", ""},  // malformed: nothing is read
      {R"(["path","x"])", ""},
      {R"({"a":{"path":"nested"}})", ""},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(JsonArgString(c.json, "path"))) << c.json;
  EXPECT_EQ("", Take(JsonGetString(nullptr, "path")));
}

TEST(JsonArgsTest, IntegerReaderTruncatesAndFallsBack) {
  struct Case {
    const char* json;
    long long want;
  };
  // Fractions are cut toward zero, so -2.9 gives -2 and not -3. The lowest value is exactly -2^63
  // and still fits.
  static const Case kCases[] = {
      {R"({"n":2.9})", 2},
      {R"({"n":-2.9})", -2},
      {R"({"n":"5"})", -1},
      {R"({"n":true})", -1},
      {R"({"n":null})", -1},
      {R"({"n":1e300})", -1},
      {R"({"n":9223372036854775807})", -1},  // rounds to 2^63, out of range
      {R"({"n":-9223372036854775808})", INT64_MIN},
      {R"({"n":7,"n":8})", 7},
      {R"({"m":7})", -1},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, JsonArgInt(c.json, "n", -1)) << c.json;
}

TEST(JsonArgsTest, BoolReaderTakesOnlyLiterals) {
  EXPECT_TRUE(JsonGetBool(R"({"b":true})", "b", false));
  EXPECT_FALSE(JsonGetBool(R"({"b":false})", "b", true));
  EXPECT_TRUE(JsonGetBool(R"({"b":"false"})", "b", true));
  EXPECT_FALSE(JsonGetBool(R"({"b":1})", "b", false));
}

TEST(JsonArgsTest, WipeClearsStringValuesOnly) {
  NJsonValue root;
  ASSERT_EQ(0, JsonParse(&root, R"({"key":"secret","list":["a",{"k":"v"}]})"));
  WipeJsonStrings(&root);
  const NJsonValue* key = JsonObjectGet(&root, "key");
  ASSERT_NE(nullptr, key);
  // The length stays 6 after wiping; only the bytes become zero.
  EXPECT_EQ(std::string(6, '\0'), std::string(JsonString(key), JsonStringLength(key)));
  const NJsonValue* inner = JsonObjectGet(JsonArrayItem(JsonObjectGet(&root, "list"), 1), "k");
  EXPECT_EQ('\0', JsonString(inner)[0]);
  EXPECT_STREQ("list", JsonMemberName(&root, 1));
  JsonFree(&root);
}

}  // namespace
