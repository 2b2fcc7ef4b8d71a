// The key log on Windows: its file opened without following any link, and the process-wide log, which
// an elevated process ignores (each process in a probe of its own: the variable is read once).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ProbeProcess.h"
#include "TempTree.h"
#include "TestText.h"
#include "tls/NTlsKeyLog.h"

namespace {

bool WriteLine(const std::string& path) {
  u8 random[32] = {1}, secret[32] = {2};
  NKeyLogTarget target;
  KeyLogTargetInit(&target, path.c_str(), false);
  bool ok = KeyLogTargetWrite(&target, "CLIENT_TRAFFIC_SECRET_0", random, secret, 32);
  KeyLogTargetRelease(&target);
  return ok;
}

// A standard user may point the variable at a link to a file of someone else's; the secrets must not
// land there, nor a line be appended to it.
TEST(KeyLogWin, TheFileIsOpenedWithoutFollowingLinks) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  ASSERT_TRUE(tree.WriteFile("target.txt", "kept\n"));
  ASSERT_TRUE(tree.WriteFile("gone.txt", ""));
  ASSERT_TRUE(tree.WriteFile("plain.log", "# mine\n"));
  ASSERT_TRUE(tree.MakeDir("real"));
  ASSERT_TRUE(tree.MakeHostSymlink("link.log", tree.Path("target.txt")));
  ASSERT_TRUE(tree.MakeHostSymlink("dangling.log", tree.Path("gone.txt")));
  ASSERT_TRUE(DeleteFileW(Wide(tree.Path("gone.txt")).c_str()));
  ASSERT_TRUE(tree.MakeHostSymlink("folder", tree.Path("real")));
  ASSERT_TRUE(tree.WriteFile("other.txt", "kept\n"));
  ASSERT_TRUE(CreateHardLinkW(Wide(tree.Path("hard.log")).c_str(), Wide(tree.Path("other.txt")).c_str(), nullptr));
  struct Case {
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {"new.log", true},          {"plain.log", true},     {"link.log", false},
      {"dangling.log", false},    {"hard.log", false},     {"folder/through.log", false},
      {"real", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteLine(tree.Path(c.path)), c.want) << c.path;
  std::string content;
  for (const char* kept : {"target.txt", "other.txt"}) {
    ASSERT_TRUE(tree.ReadFile(kept, &content));
    EXPECT_EQ(content, "kept\n") << kept;
  }
  EXPECT_FALSE(tree.Exists("gone.txt"));
  EXPECT_FALSE(tree.Exists("real/through.log"));
  ASSERT_TRUE(tree.ReadFile("plain.log", &content));
  EXPECT_EQ(content.size(), 7u + 23 + 64 + 64 + 3);
  ASSERT_TRUE(tree.ReadFile("new.log", &content));
  EXPECT_EQ(content.size(), 23u + 64 + 64 + 3);
}

// The process-wide log as an elevated process and as a standard user's: ignored and said once, or on.
// "system" asks the process's own token, which Wine makes an elevated administrator's for every process;
// the other two are seen through the tests' stand-in for the token query.
TEST(KeyLogWin, AnElevatedProcessIgnoresTheVariable) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  const char kIgnored[] = "SSLKEYLOGFILE is ignored in an elevated process";
  struct Case {
    const char* mode;
    bool elevated;
  };
  for (const Case& c : {Case{"system", true}, Case{"elevated", true}, Case{"unelevated", false}}) {
    const std::string mode = c.mode, name = mode + ".log";
    ProbeResult r = RunProbe("TlsKeyLogWinProbe", mode + " \"" + tree.Path(name) + "\"");
    ASSERT_TRUE(r.started) << mode;
    ASSERT_EQ(r.exitCode, 0) << mode << "\n" << r.out << r.err;
    ASSERT_NE(r.out.find(c.elevated ? "elevated=1" : "elevated=0"), std::string::npos) << mode << "\n" << r.out;
    std::string log = r.out + r.err;
    if (c.elevated) {
      EXPECT_NE(r.out.find("enabled=0 wrote=0"), std::string::npos) << mode << "\n" << r.out;
      EXPECT_NE(log.find(kIgnored), std::string::npos) << mode << "\n" << log;
      EXPECT_EQ(log.find(kIgnored), log.rfind(kIgnored)) << mode << ": said more than once\n" << log;
      EXPECT_FALSE(tree.Exists(name)) << mode;
    } else {
      EXPECT_NE(r.out.find("enabled=1 wrote=1"), std::string::npos) << mode << "\n" << r.out;
      EXPECT_EQ(log.find(kIgnored), std::string::npos) << mode << "\n" << log;
      std::string content;
      EXPECT_TRUE(tree.ReadFile(name, &content)) << mode;
      EXPECT_EQ(content.size(), 176u) << mode;
    }
  }
}

}  // namespace
