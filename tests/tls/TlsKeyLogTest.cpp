// The key log: NSS line format, appending to the file the variable names, and nothing when it is off or
// the process is elevated. TlsKeyLogWinTest runs the process-wide log and the links.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "TempTree.h"
#include "tls/NTlsKeyLog.h"

namespace {

class KeyLog : public ::testing::Test {
 protected:
  // The process's own target is read once from the environment; each case here has targets of its own.
  TempTree tree;
};

TEST_F(KeyLog, LineFormat) {
  u8 random[32], secret[64];
  for (int i = 0; i < 32; ++i) random[i] = static_cast<u8>(0xA0 + i);
  memset(secret, 0xCD, sizeof(secret));
  char line[256];
  i32 n = KeyLogFormatLine("CLIENT_RANDOM", random, secret, 48, line, sizeof(line));
  ASSERT_EQ(n, 176);
  std::string s(line, static_cast<size_t>(n));
  EXPECT_EQ(s.substr(0, 14), "CLIENT_RANDOM ");
  EXPECT_EQ(s.substr(14, 8), "a0a1a2a3");
  EXPECT_EQ(s[78], ' ');
  EXPECT_EQ(s.substr(79, 4), "cdcd");
  EXPECT_EQ(s.back(), '\n');
  EXPECT_EQ(KeyLogFormatLine("CLIENT_RANDOM", random, secret, 65, line, sizeof(line)), -1);
  std::string longLabel(62, 'L');  // 62 + 128 + 67 > 256
  EXPECT_EQ(KeyLogFormatLine(longLabel.c_str(), random, secret, 64, line, sizeof(line)), -1);
}

TEST_F(KeyLog, AppendsAndStaysOff) {
  ASSERT_TRUE(tree.ok());
  u8 random[32] = {1}, secret[32] = {2};
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    NKeyLogTarget off;
    EXPECT_FALSE(KeyLogTargetInit(&off, value, false));
    EXPECT_EQ(off.state, 2);
    EXPECT_FALSE(KeyLogTargetWrite(&off, "CLIENT_TRAFFIC_SECRET_0", random, secret, 32));
    KeyLogTargetRelease(&off);
  }

  ASSERT_TRUE(tree.WriteFile("keys.log", "# kept\n"));
  NKeyLogTarget on;
  EXPECT_FALSE(KeyLogTargetInit(&on, tree.Path("keys.log").c_str(), false));
  EXPECT_EQ(on.state, 1);
  EXPECT_TRUE(KeyLogTargetWrite(&on, "CLIENT_TRAFFIC_SECRET_0", random, secret, 32));
  EXPECT_TRUE(KeyLogTargetWrite(&on, "SERVER_TRAFFIC_SECRET_0", random, secret, 32));
  EXPECT_FALSE(KeyLogTargetWrite(&on, "CLIENT_RANDOM", random, secret, 65));  // refused lines write nothing
  std::string content;
  ASSERT_TRUE(tree.ReadFile("keys.log", &content));
  EXPECT_EQ(content.substr(0, 7), "# kept\n");
  EXPECT_EQ(content.size(), 7u + 2 * (23 + 64 + 64 + 3));
  KeyLogTargetRelease(&on);

  // In an elevated process the variable was set by whoever set the environment, not necessarily by the
  // administrator whose secrets would be written: it is ignored, and said to be.
  NKeyLogTarget elevated;
  EXPECT_TRUE(KeyLogTargetInit(&elevated, tree.Path("elevated.log").c_str(), true));
  EXPECT_EQ(elevated.state, 2);
  EXPECT_FALSE(KeyLogTargetWrite(&elevated, "CLIENT_RANDOM", random, secret, 32));
  EXPECT_FALSE(tree.Exists("elevated.log"));
  KeyLogTargetRelease(&elevated);
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    NKeyLogTarget unset;
    EXPECT_FALSE(KeyLogTargetInit(&unset, value, true));  // nothing to ignore
    KeyLogTargetRelease(&unset);
  }

  NKeyLogTarget fresh;
  KeyLogTargetInit(&fresh, tree.Path("new.log").c_str(), false);  // a missing file is made by the first line
  EXPECT_TRUE(KeyLogTargetWrite(&fresh, "CLIENT_RANDOM", random, secret, 32));
  EXPECT_TRUE(tree.Exists("new.log"));
  KeyLogTargetRelease(&fresh);
}

}  // namespace
