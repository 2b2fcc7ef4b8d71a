// The one JSON string escaper, with the hex case its callers' wire formats need.
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NJsonEscape.h"
#include "TestText.h"

namespace {

TEST(JsonEscapeTest, EscapesAndHexCase) {
  struct Case {
    std::string in;
    const char* lower;
    const char* upper;
  };
  const Case kCases[] = {
      {"plain / \xE4\xB8\xAD", "plain / \xE4\xB8\xAD", "plain / \xE4\xB8\xAD"},
      {"q\"b\\", "q\\\"b\\\\", "q\\\"b\\\\"},
      {"\t\n\r", "\\t\\n\\r", "\\t\\n\\r"},
      {"\x1f\x0b" "x", "\\u001f\\u000bx", "\\u001F\\u000Bx"},
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    // Starts non-empty to show that escaping appends to existing text.
    NString lower = StringFromCStr("<");
    JsonEscapeAppendHex(&lower, c.in.c_str(), kJsonHexLower);
    EXPECT_EQ(std::string("<") + c.lower, Take(lower));
    NString upper = StringNull();
    JsonEscapeAppendHex(&upper, c.in.c_str(), kJsonHexUpper);
    EXPECT_EQ(c.upper, Take(upper));
    // With no hex case given, the digits are lower case.
    NString plain = StringNull();
    JsonEscapeAppend(&plain, c.in.c_str());
    EXPECT_EQ(c.lower, Take(plain));
  }
  // A null input leaves the target as it was.
  NString none = StringFromCStr("kept");
  JsonEscapeAppendHex(&none, nullptr, kJsonHexUpper);
  EXPECT_EQ("kept", Take(none));
}

}  // namespace
