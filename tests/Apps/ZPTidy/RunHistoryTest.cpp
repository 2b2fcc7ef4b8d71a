#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "RunHistory.h"
#include "SelfTestSandbox.h"
#include "TestText.h"

namespace {

TEST(RunHistoryTest, LineAndReplyKeepTheirKeyOrder) {
  CleanTaskResult r;
  memset(&r, 0, sizeof(r));
  SetTaskName(&r, "recycle_bin");
  r.candidate = 1536;
  r.processed = 1024;
  r.volumeFreed = 0;
  r.ok = 2;
  r.quarantined = 3;
  r.failLocked = 4;
  r.failDenied = 5;
  r.failGone = 6;
  r.failChanged = 7;
  r.failOther = 8;
  r.cancelled = 1;
  EXPECT_EQ(
      "{\"task\":\"recycle_bin\",\"time\":1700000000,\"candidate\":1536,\"processed\":1024,\"volumeFreed\":0,"
      "\"ok\":2,\"quarantined\":3,\"failLocked\":4,\"failDenied\":5,\"failGone\":6,\"failChanged\":7,"
      "\"failOther\":8,\"cancelled\":true,\"summary\":\"\xe7\xa7\xbb\xe5\x85\xa5 \\\"x\\\"\"}\n",
      Take(HistoryLineJson(&r, "\xe7\xa7\xbb\xe5\x85\xa5 \"x\"", 1700000000)));
  r.cancelled = 0;
  EXPECT_EQ(
      "{\"task\":\"recycle_bin\",\"candidate\":1536,\"processed\":1024,\"volumeFreed\":0,"
      "\"candidateText\":\"1.5 KB\",\"processedText\":\"1.0 KB\",\"volumeFreedText\":\"0 B\","
      "\"ok\":2,\"quarantined\":3,\"failLocked\":4,\"failDenied\":5,\"failGone\":6,\"failChanged\":7,"
      "\"failOther\":8,\"cancelled\":false}",
      Take(TaskResultJson(&r)));
  EXPECT_NE(std::string::npos, Take(HistoryLineJson(&r, nullptr, 1)).find("\"summary\":\"\"}"));
  // An item's name (an uninstalled program's, say) cannot chain a command should the line ever be read
  // by a command interpreter: every character one acts on is a JSON escape, which readers turn back.
  std::string line = Take(HistoryLineJson(&r, "a & b | c < d > e ^ f %PATH% !x! `y`", 1));
  EXPECT_NE(std::string::npos,
            line.find("\"summary\":\"a \\u0026 b \\u007c c \\u003c d \\u003e e \\u005e f \\u0025PATH\\u0025 "
                      "\\u0021x\\u0021 \\u0060y\\u0060\"}"))
      << line;
  // A task id that fills the record is cut, not run past.
  SetTaskName(&r, std::string(100, 't').c_str());
  EXPECT_EQ(39u, strlen(r.task));
}

TEST(RunHistoryTest, ItemsNewestFirstSkippingDamagedLines) {
  struct Case {
    std::string file;
    int max;
    const char* items;
    int count;
  };
  const Case kCases[] = {
      {"{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n", 50, "{\"a\":3},{\"a\":2},{\"a\":1}", 3},
      {"{\"a\":1}\n{\"a\":2}", 50, "{\"a\":2},{\"a\":1}", 2},
      {"{\"a\":1}\r\n{\"a\":2}\r\n", 50, "{\"a\":2},{\"a\":1}", 2},
      {"{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n", 2, "{\"a\":3},{\"a\":2}", 2},
      // A write cut short in the middle, a stray fragment, a line that is not an object, and zeros left
      // by a crash after a complete object: none reaches the reply.
      {"{\"a\":1}\n{\"task\":\"cl\n{\"a\":2}\n", 50, "{\"a\":2},{\"a\":1}", 2},
      {"{\"a\":1}\n}\n\n[1,2]\n{\"a\":2}{\n", 50, "{\"a\":1}", 1},
      {std::string("{\"a\":1}\n{\"a\":2}\0\0\0\n", 20), 50, "{\"a\":1}", 1},
      {"", 50, "", 0},
  };
  for (const Case& c : kCases) {
    int count = -1;
    EXPECT_EQ(c.items, Take(HistoryItemsFromText(c.file.data(), static_cast<int>(c.file.size()), c.max, &count)))
        << c.file;
    EXPECT_EQ(c.count, count) << c.file;
  }
}

TEST(RunHistoryTest, BadBytesBecomeReplacementCharacters) {
  const char text[] = "{\"task\":\"a\xFF\xC3\"}\n{\"task\":\"\xE6\xB8\x85\xEF\xBF\xBD\"}\n";
  i32 count = 0;
  std::string items = Take(HistoryItemsFromText(text, static_cast<i32>(sizeof(text) - 1), 10, &count));
  EXPECT_EQ(2, count);
  EXPECT_EQ("{\"task\":\"\xE6\xB8\x85\xEF\xBF\xBD\"},{\"task\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\"}", items);
}

TEST(RunHistoryTest, SandboxFolderName) {
  const unsigned char random[4] = {0x01, 0xab, 0x00, 0xff};
  EXPECT_EQ("my_app_1_selftest_42", Take(SelfTestFolderName("my app/1", 42, nullptr)));
  EXPECT_EQ("app_selftest_7_01ab00ff", Take(SelfTestFolderName("", 7, random)));
  EXPECT_EQ("app_selftest_7", Take(SelfTestFolderName(nullptr, 7, nullptr)));
  EXPECT_EQ(std::string(48, 'x') + "_selftest_1", Take(SelfTestFolderName(std::string(60, 'x').c_str(), 1, nullptr)));
}

}  // namespace
