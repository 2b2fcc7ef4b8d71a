// The application's check with an override reached through a link: the reply must not carry the text of
// the file the link leads to (the program may run elevated and the file be one only administrators read);
// the check asks the service instead, as when there is no override.
#include <gtest/gtest.h>

#include <string>

#include "AppUpdateCheck.h"
#include "TempTree.h"
#include "TestText.h"
#include "net/NUpdaterClient.h"

namespace {

int g_requests = 0;

i32 Unreachable(NUpdaterClient*, const char*, NString*) {
  ++g_requests;
  return -1;
}

const NUpdaterClientOps kUnreachable = {Unreachable, nullptr, nullptr};

TEST(AppUpdateCheckWinTest, AnOverrideReachedThroughAFileOrFolderLinkIsNotRead) {
  struct Case {
    const char* link;
    const char* target;
    bool inFolder;  // the link lies in a plain roaming/Zephra
  };
  const Case kCases[] = {
      {"roaming/Zephra/update_override.json", "elsewhere/update_override.json", true},
      {"roaming/Zephra", "elsewhere", false},
  };
  for (const Case& c : kCases) {
    TempTree tree;
    ASSERT_TRUE(tree.ok());
    for (const char* dir : {"roaming", "local", "elsewhere"}) ASSERT_TRUE(tree.MakeDir(dir));
    if (c.inFolder) {
      ASSERT_TRUE(tree.MakeDir("roaming/Zephra"));
    }
    ASSERT_TRUE(tree.WriteFile("elsewhere/update_override.json", "{\"version\":\"7.7.7\",\"notes\":\"secret\"}"));
    ASSERT_TRUE(tree.MakeHostSymlink(c.link, tree.Path(c.target))) << c.link;
    const std::string roaming = tree.Path("roaming"), local = tree.Path("local");
    UpdateFolders folders = {roaming.c_str(), local.c_str()};
    UpdateIdentity id = AppUpdateIdentity();
    id.english = 0;
    g_requests = 0;
    UpdateCheckResult r;
    CheckForUpdateIn(&id, &folders, &kUnreachable, &r);
    std::string json = Take(UpdateResultJson(&r));
    UpdateCheckResultRelease(&r);
    EXPECT_EQ(std::string::npos, json.find("7.7.7")) << c.link << ": " << json;
    EXPECT_EQ(std::string::npos, json.find("secret")) << c.link;
    EXPECT_EQ(1, g_requests) << c.link;
  }
}

}  // namespace
