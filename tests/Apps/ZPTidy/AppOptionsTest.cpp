/*
 * Tests the command-line parser, the edition language lookup and the page id check of AppOptions.
 * Parse runs ParseAppOptions on a list of arguments and copies the outcome into standard strings,
 * so the tests can compare values without managing the parser's own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppOptions.h"
#include "NClasses/NDictionary.h"

namespace {

struct Parsed {
  bool selfTest, elevated, devTools, hasLang;
  std::string report, shot, page, lang;
};

// The program name goes in first, since argv[0] is not an option. The pointers are taken only
// after that insertion, which may move the strings.
Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "ZPTidy.exe");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  AppOptions o;
  ParseAppOptions(int(args.size()), argv.data(), &o);
  // Copied before AppOptionsRelease, after which the option strings may not be read.
  Parsed p = {o.selfTest != 0,          o.elevatedRelaunch != 0,   o.devTools != 0,       o.hasLang != 0,
              StringData(&o.reportFile), StringData(&o.shotFile), StringData(&o.pageId), StringData(&o.lang)};
  AppOptionsRelease(&o);
  return p;
}

TEST(AppOptionsTest, OptionsAndTheirValues) {
  Parsed p = Parse({});
  EXPECT_FALSE(p.selfTest || p.elevated || p.devTools || p.hasLang);
  EXPECT_EQ("zephra_selftest.txt", p.report);
  EXPECT_EQ("", p.shot);

  p = Parse({"--selftest", "out.txt"});
  EXPECT_TRUE(p.selfTest);
  EXPECT_EQ("out.txt", p.report);
  // A next argument that begins with "-" is the next option, not the report.
  p = Parse({"--selftest", "--devtools"});
  EXPECT_EQ("zephra_selftest.txt", p.report);
  EXPECT_TRUE(p.devTools);
  p = Parse({"--selftest"});
  EXPECT_EQ("zephra_selftest.txt", p.report);

  p = Parse({"--elevated-relaunch", "--devtools", "--lang", "en", "--page", "apps"});
  EXPECT_TRUE(p.elevated && p.devTools && p.hasLang);
  EXPECT_EQ("en", p.lang);
  EXPECT_EQ("apps", p.page);

  // A bare "--shot" falls back to a default file name, while a bare "--page" leaves the id empty.
  EXPECT_EQ("zptidy.png", Parse({"--shot"}).shot);
  EXPECT_EQ("a.png", Parse({"--shot", "a.png"}).shot);
  EXPECT_EQ("", Parse({"--page"}).page);
  // "--lang" as the last argument gives no code at all.
  EXPECT_FALSE(Parse({"--lang"}).hasLang);
}

// Here "--page" serves twice: as the value of "--shot" and as an option that takes "home".
TEST(AppOptionsTest, AValueIsAlsoTestedByTheOptionsThatFollowInTheSameTurn) {
  Parsed p = Parse({"--shot", "--page", "home"});
  EXPECT_EQ("--page", p.shot);
  EXPECT_EQ("home", p.page);
  // "--shot" takes "-x" whatever it begins with.
  EXPECT_EQ("-x", Parse({"--shot", "-x"}).shot);
  p = Parse({"--selftest", "report", "--shot", "--lang", "zh"});
  EXPECT_EQ("report", p.report);
  EXPECT_EQ("--lang", p.shot);
  EXPECT_TRUE(p.hasLang);
  EXPECT_EQ("zh", p.lang);
}

// The match is case-sensitive and starts at the first byte, so "english" counts as English while
// "EN" and " en" give 0.
TEST(AppOptionsTest, EditionFileLanguageByItsFirstTwoBytes) {
  struct Case {
    const char* bytes;
    i32 want;
  };
  const Case cases[] = {{"en", kLangEnglish}, {"english", kLangEnglish}, {"zh-CN", kLangChinese},
                        {"EN", 0},            {"e", 0},                  {"", 0},
                        {" en", 0}};
  for (const Case& c : cases) EXPECT_EQ(c.want, EditionLanguage(c.bytes, i32(strlen(c.bytes)))) << c.bytes;
  // A null pointer gives 0 even with a length of 2.
  EXPECT_EQ(0, EditionLanguage(nullptr, 2));
}

TEST(AppOptionsTest, PageIdsThatMayBeCalled) {
  for (const char* ok : {"home", "Apps_2", "a-b", "Z"}) EXPECT_TRUE(IsSafePageId(ok)) << ok;
  // Quotes, spaces, dots, slashes, non-ASCII bytes and the empty id must all be refused.
  for (const char* bad : {"", "a'b", "a b", "x');alert(1);('", "\xE4\xBD\xA0", "a.b", "a/b"})
    EXPECT_FALSE(IsSafePageId(bad)) << bad;
  EXPECT_FALSE(IsSafePageId(nullptr));
}

}  // namespace
