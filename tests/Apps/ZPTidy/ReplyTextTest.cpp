/*
 * Checks the text helpers that build and read replies: JSON escaping, decimal and size text, path
 * clean-up, and the lookup of strings and string arrays in JSON. Most tests run a table of inputs
 * with their exact expected text through one helper. Strings the tests create or receive in an
 * array are released by the tests themselves.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "JsonScan.h"
#include "ReplyText.h"
#include "SizeText.h"
#include "UserPath.h"
#include "TestText.h"

namespace {

TEST(ReplyTextTest, EscapeJsonText) {
  struct Case {
    const char* in;
    const char* want;
  };
  static const Case kCases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\t\n\r", "\\t\\n\\r"},
      {"\x01", "\\u0001"},
      {"x\x1fy", "x\\u001fy"},
      {"\x7f", "\x7f"},
      // UTF-8 passes as it is.
      {"\xe7\xa9\xba\xe8\xb7\xaf\xe5\xbe\x84", "\xe7\xa9\xba\xe8\xb7\xaf\xe5\xbe\x84"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(EscapeJsonText(c.in))) << c.in;
  EXPECT_EQ("", Take(EscapeJsonText(nullptr)));
  NString s = StringFromCStr("q\"");
  EXPECT_EQ("q\\\"", Take(JsonEscapeStr(&s)));
  StringRelease(&s);
}

// INT32_MIN is the edge case: its magnitude, 2147483648, does not fit a signed 32-bit integer, so
// plain negation would overflow.
TEST(ReplyTextTest, DecimalWriters) {
  EXPECT_EQ("0", Take(IntToText(0)));
  EXPECT_EQ("-42", Take(IntToText(-42)));
  EXPECT_EQ("-2147483648", Take(IntToText(INT32_MIN)));
  EXPECT_EQ("2147483647", Take(IntToText(INT32_MAX)));
  EXPECT_EQ("18446744073709551615", Take(U64ToText(UINT64_MAX)));
}

TEST(ReplyTextTest, FormatSizeTruncatesToOneDecimalBelowHundred) {
  struct Case {
    uint64_t n;
    const char* want;
  };
  // Digits are cut, not rounded: 102399 / 1024 is 99.999 and gives 99.9 KB, and 1048575 stays at
  // 1023 KB instead of becoming 1.0 MB. From 100 up the decimal is dropped.
  static const Case kCases[] = {
      {0, "0 B"},         {1023, "1023 B"},     {1024, "1.0 KB"},     {1536, "1.5 KB"},
      {102399, "99.9 KB"}, {102400, "100 KB"},  {1048575, "1023 KB"}, {1048576, "1.0 MB"},
      {UINT64_MAX, "16383 PB"}, {1073741824ull * 5 / 2, "2.5 GB"},
  };
  for (const Case& c : kCases) {
    char buffer[32];
    FormatSize(c.n, buffer, sizeof(buffer));
    EXPECT_STREQ(c.want, buffer) << c.n;
  }
  // "1 B" would fit in 7 bytes, so the refusal depends on the capacity passed, not on the text's
  // length.
  char small[8] = "keep";
  FormatSize(1, small, 7);
  EXPECT_STREQ("keep", small);
  FormatSize(1, nullptr, 32);
}

TEST(ReplyTextTest, NormalizeUserPath) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Trailing separators go, except that a drive root keeps or gains one, since "C:" alone means
  // the current folder on that drive.
  static const Case kCases[] = {
      {"", ""},
      {" \t C:/Data/Sub/ \r\n", "C:\\Data\\Sub"},
      {"C:", "C:\\"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"D:\\x\\\\\\", "D:\\x"},
      {"\\\\srv\\share\\", "\\\\srv\\share"},
      {"   ", ""},
  };
  for (const Case& c : kCases) {
    NString in = StringFromCStr(c.in);
    EXPECT_EQ(c.want, Take(NormalizeUserPath(&in))) << c.in;
    StringRelease(&in);
  }
}

TEST(ReplyTextTest, JsonFindString) {
  struct Case {
    const char* text;
    const char* key;
    const char* want;
  };
  static const Case kCases[] = {
      {R"({"path":"C:\\x"})", "path", "C:\\x"},
      {R"({"a":{"path": "inner"},"path":"outer"})", "path", "inner"},
      {R"({"path" :"spaced"})", "path", ""},  // a blank before the colon does not match
      {R"({"path":12})", "path", ""},
      {R"({"p":"a\nb\tc\"d\u0041"})", "p", "a\nb\tc\"du0041"},
      {R"({"mypath":"x","path":"y"})", "path", "y"},
      {"{\"p\":\"ends\\", "p", "ends\\"},
      {"{\"p\":\"open", "p", "open"},
      {R"({"q":"v"})", "p", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(JsonFindString(c.text, c.key))) << c.text;
}

TEST(ReplyTextTest, JsonFindStringArray) {
  NString out[4] = {};
  auto scan = [&](const char* text, int capacity) {
    // The slots are reused, so the previous scan's strings are released first.
    for (NString& s : out) StringRelease(&s);
    return JsonFindStringArray(text, "paths", out, capacity);
  };
  // The number ends the scan, so "d" is not collected.
  ASSERT_EQ(2, scan(R"({"paths":["a","b\\c",3,"d"]})", 4));
  EXPECT_EQ("a", std::string(StringData(&out[0])));
  EXPECT_EQ("b\\c", std::string(StringData(&out[1])));
  EXPECT_EQ(3, scan(R"({"paths": [ "x" , "y","z" ] })", 4));
  EXPECT_EQ("z", std::string(StringData(&out[2])));
  EXPECT_EQ(2, scan(R"({"paths":["1","2","3"]})", 2));
  EXPECT_EQ(0, scan(R"({"paths":"a"})", 4));
  EXPECT_EQ(0, scan(R"({"other":["a"]})", 4));
  EXPECT_EQ(0, scan(R"({"paths":[]})", 4));
  EXPECT_EQ(1, scan(R"({"paths":["cut)", 4));
  for (NString& s : out) StringRelease(&s);
}

}  // namespace
