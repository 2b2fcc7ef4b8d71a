#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "EnvExpand.h"
#include "TestText.h"
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
#else
  setenv(name, value, 1);
#endif
}

TEST(EnvExpandTest, VariablesExpandOrTheResultIsEmpty) {
  SetEnv("ZPT_BASE", "C:\\Users\\me");
  SetEnv("ZPT_PERCENT", "50%");
  struct Case {
    const char* in;
    const char* want;
  };
  static const Case kCases[] = {
      {"%ZPT_BASE%\\Downloads", "C:\\Users\\me\\Downloads"},
      {"plain\\path", "plain\\path"},
      {"%ZPT_UNDEFINED_NAME%\\x", ""},
      {"%ZPT_BASE%\\%ZPT_UNDEFINED_NAME%", ""},
      {"%ZPT_PERCENT%", ""},  // a '%' in the result is never accepted
      {"100%", ""},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(ExpandEnvUtf8(c.in))) << c.in;
  EXPECT_EQ("", Take(ExpandEnvUtf8(nullptr)));
  EXPECT_EQ("", Take(ExpandPathTemplate(nullptr)));
  EXPECT_EQ("", Take(ExpandPathTemplate("")));
  EXPECT_EQ("C:\\Users\\me", Take(ExpandPathTemplate("%ZPT_BASE%")));
}

#ifdef _WIN32
TEST(EnvExpandTest, LengthLimits) {
  EXPECT_EQ(1023u, Take(ExpandEnvUtf8(std::string(1023, 'a').c_str())).size());
  EXPECT_EQ("", Take(ExpandEnvUtf8(std::string(1024, 'a').c_str())));
  // Growing past 2047 units by expansion is refused as well.
  SetEnv("ZPT_LONG", std::string(1500, 'b').c_str());
  EXPECT_EQ(1500u, Take(ExpandEnvUtf8("%ZPT_LONG%")).size());
  EXPECT_EQ("", Take(ExpandEnvUtf8("%ZPT_LONG%%ZPT_LONG%")));
}
#endif

}  // namespace
