// The one percent-encoder of the URL writers.
#include <gtest/gtest.h>

#include "NClasses/NPercentEncode.h"
#include "TestText.h"

namespace {

// Each byte outside the unreserved set becomes its own %XX, so a three-byte character gives three
// escapes. With "/:" as the extra set those two stay, while "?" still becomes %3F.
TEST(PercentEncodeTest, KeepsUnreservedAndTheExtraSet) {
  struct Case {
    const char* text;
    const char* alsoKept;
    const char* want;
  };
  const Case kCases[] = {
      {"Az09-._~", nullptr, "Az09-._~"},
      {"a b/c:d?", nullptr, "a%20b%2Fc%3Ad%3F"},
      {"a b/c:d?", "/:", "a%20b/c:d%3F"},
      {"\xE4\xB8\xAD%", "", "%E4%B8%AD%25"},
      {"", nullptr, ""},
  };
  for (const Case& c : kCases) {
    // The prefix shows that the encoder appends and leaves existing text alone.
    NString out = StringFromCStr("x=");
    PercentEncodeAppend(&out, c.text, c.alsoKept);
    EXPECT_EQ(std::string("x=") + c.want, Take(out)) << c.text;
  }
  NString out = StringNull();
  PercentEncodeAppend(&out, nullptr, nullptr);
  EXPECT_EQ("", Take(out));
}

}  // namespace
