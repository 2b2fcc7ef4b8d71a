#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "EnvExpand.h"
#include "TestFolderWorld.h"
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
}

// The templates of the built-in tables take their folders from the system (here a world answering for
// it), never from the environment: a variable set to anything changes nothing, and a variable that names
// no system folder gives no path.
TEST(EnvExpandTest, TemplatesTakeTheSystemsFoldersNeverTheEnvironments) {
  TestFolderAnswers answers;
  answers.folder[kKnownWindows] = "C:\\Windows";
  answers.folder[kKnownSystemDrive] = "C:";
  answers.folder[kKnownProgramData] = "C:\\ProgramData";
  answers.folder[kKnownProfile] = "C:\\Users\\me";
  answers.folder[kKnownLocalAppData] = "C:\\Users\\me\\AppData\\Local";
  answers.folder[kKnownRoamingAppData] = "C:\\Users\\me\\AppData\\Roaming";
  TestFolderWorld world(answers);
  for (const char* name : {"SystemRoot", "windir", "SystemDrive", "ProgramData", "ZPT_BASE"}) SetEnv(name, "D:\\elsewhere");
  struct Case {
    const char* in;
    const char* want;
  };
  static const Case kCases[] = {
      {"%SystemRoot%\\Temp", "C:\\Windows\\Temp"},
      {"%WINDIR%\\Logs", "C:\\Windows\\Logs"},
      {"%SystemDrive%\\Windows.old", "C:\\Windows.old"},
      {"%ProgramData%\\Microsoft\\Windows\\WER", "C:\\ProgramData\\Microsoft\\Windows\\WER"},
      {"%ZPT_BASE%\\x", ""},
      {"%SystemRoot", ""},
      {"plain\\path", "plain\\path"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(ExpandPathTemplate(c.in))) << c.in;
  NString out = StringNull();
  EXPECT_EQ(203u, ResolvePathTemplate("%ZPT_BASE%\\x", &out));
  StringRelease(&out);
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
