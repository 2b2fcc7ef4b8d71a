// The web shell's URL rules and the window commands' edge names.
#include <gtest/gtest.h>

#include <string>

#include "NimbusUI/UIWeb/NBridgeText.h"
#include "NimbusUI/UIWeb/NWebShell.h"
#include "NimbusUI/UIWeb/NWindowCommands.h"

namespace {

// Copies the bytes before releasing the record that owns them.
std::string Take(NString s) {
  std::string out(StringData(&s), size_t(StringLength(&s)));
  StringRelease(&s);
  return out;
}

// Hosts are compared whole, so localhost.evil.com fails although it begins with localhost. A port,
// once its colon is there, must be within 1 to 65535, and a user part is refused even before a
// local host.
TEST(ShellRulesTest, TrustedUrlForms) {
  struct Case {
    const char* url;
    bool trusted;
  };
  const Case kCases[] = {
      {"", true},
      {"file:///C:/x/index.html", true},
      {"ABOUT:BLANK", true},
      {"nimbus://anything", true},
      {"http://localhost:8080/", true},
      {"https://127.0.0.1/a?b", true},
      {"http://[::1]/", true},
      {"http://[::1]:3000#x", true},
      {"http://user@localhost/", false},
      {"http://localhost:0/", false},
      {"http://localhost:65536/", false},
      {"http://localhost:/", false},
      {"http://localhost:123456/", false},
      {"http://[::1/", false},
      {"http://localhost.evil.com/", false},
      {"http://example.com/", false},
      {"http:/localhost/", false},
      {"javascript:alert(1)", false},
      {"http://local host/", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.trusted, IsTrustedUrl(c.url)) << c.url;
}

// Query and fragment are left out and letter case is ignored, so v=123 matches v=999. The rest of
// the path must match to its end, and an empty own page matches nothing.
TEST(ShellRulesTest, OnlyTheProgramsOwnPageIsTheSamePage) {
  const char* own = "file:///C:/App/web/index.html?v=123";
  EXPECT_TRUE(IsSamePage(own, "file:///C:/App/web/index.html?v=999"));
  EXPECT_TRUE(IsSamePage(own, "file:///c:/app/WEB/index.html#settings"));
  EXPECT_FALSE(IsSamePage(own, "file:///C:/Users/me/Downloads/evil.html"));
  EXPECT_FALSE(IsSamePage(own, "file:///C:/App/web/index.html.evil"));
  EXPECT_FALSE(IsSamePage("", "file:///C:/App/web/index.html"));
}

// A # or ? in a folder name must be encoded, or it would start the fragment or query before the
// real ?v=. UTF-8 is encoded byte by byte.
TEST(ShellRulesTest, StartPageUrlEncodesEveryOtherByte) {
  EXPECT_EQ("file:///C:/Program%20Files/Cleaner/web/index.html?v=42",
            Take(StartPageUrl("C:\\Program Files\\Cleaner\\web\\index.html", 42)));
  EXPECT_EQ("file:///C:/a%23b%25c%3F/%E6%B5%8B~_-.html?v=7", Take(StartPageUrl("C:\\a#b%c?\\\xE6\xB5\x8B~_-.html", 7)));
}

// The name is found at any depth but only without a space after the colon; unknown names and null
// give -1.
TEST(ShellRulesTest, EdgeNames) {
  struct Case {
    const char* args;
    i32 edge;
  };
  const Case kCases[] = {
      {R"({"edge":"tl"})", 5}, {R"({"edge":"l"})", 1},     {R"({"edge":"br"})", 8},
      {R"({"x":{"edge":"b"}})", 4}, {R"({"edge":"left"})", -1}, {R"({"edge": "l"})", -1},
      {R"({"edge":""})", -1},  {R"({})", -1},              {nullptr, -1},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.edge, ParseEdgeName(c.args)) << (c.args ? c.args : "(null)");
}

}  // namespace
