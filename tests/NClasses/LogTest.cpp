/*
 * Checks the log from both ends. LogProbe runs as a separate process and its captured stdout and
 * stderr are matched against line patterns, while FormatLogLine and the breadcrumb hook are called
 * directly in the test process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string.h>
#include <string>

#include "NClasses/NLog.h"
#include "ProbeProcess.h"

namespace {

std::string Lf(std::string s) {
  // msvcrt text mode is not involved (the sink writes raw bytes), but keep the check independent of CR.
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

TEST(LogTest, LinesThroughTheConsoleSinks) {
  ProbeResult r = RunProbe("LogProbe", "");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(0, r.exitCode);
  std::string out = Lf(r.out), err = Lf(r.err);
  // Time with milliseconds, then the thread number; both vary from run to run, so only their shape
  // is matched.
  const std::string time = R"(\[\d\d:\d\d:\d\d\.\d\d\d\]\[T:\d+\])";
  // The (^|\n) in front proves that nothing precedes the time on its line.
  EXPECT_TRUE(std::regex_search(out, std::regex("(^|\n)" + time + R"(\[I\]\[NTest\] hello 7 \(main\.cpp:42\)\n)")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(time + R"(\[W\] no tag \(file\.cpp:-7\)\n)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(time + R"(\[W\] empty tag \(:1\)\n)"))) << out;
  EXPECT_TRUE(std::regex_search(err, std::regex(time + R"(\[E\]\[NErr\] to stderr \(x\.cpp:3\)\n)"))) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(time + R"(\[F\]\[NEnd\] done \(end\.cpp:5\)\n)"))) << err;
  // Text that must not reach stdout; the "to stderr" message was already found in the other
  // stream, so it went to one place only.
  EXPECT_EQ(std::string::npos, out.find("debug lines"));
  EXPECT_EQ(std::string::npos, out.find("nested"));
  EXPECT_EQ(std::string::npos, out.find("to stderr"));
  // The 5000-byte message is cut to a 2047-byte line that still ends with a newline.
  size_t tag = out.find("[NBig]");
  ASSERT_NE(std::string::npos, tag);
  // Steps back to the newline before the tag; if there is none, the big message is the first line
  // and starts at 0.
  size_t start = out.rfind('\n', tag);
  start = start == std::string::npos ? 0 : start + 1;
  size_t end = out.find('\n', tag);
  // The +1 counts the newline itself, so 2047 is text and line end together.
  EXPECT_EQ(2047u, end + 1 - start);
}

TEST(LogTest, FormatLogLineBufferEdges) {
  char buffer[64];
  EXPECT_EQ(0, FormatLogLine(nullptr, 10, kLogInfo, "T", "f.cpp", 1, "m"));
  EXPECT_EQ(0, FormatLogLine(buffer, 0, kLogInfo, "T", "f.cpp", 1, "m"));
  // A one-byte buffer holds only the terminator; nothing is written before it.
  char guard[3] = {'x', 'y', 'z'};
  EXPECT_EQ(0, FormatLogLine(&guard[1], 1, kLogInfo, "T", "f.cpp", 1, "m"));
  EXPECT_EQ('x', guard[0]);
  EXPECT_EQ(0, guard[1]);
  EXPECT_EQ('z', guard[2]);
  // Two bytes hold one character and the terminator, and the newline takes that one place before
  // any text does.
  EXPECT_EQ(1, FormatLogLine(buffer, 2, kLogInfo, "T", "f.cpp", 1, "m"));
  EXPECT_STREQ("\n", buffer);
  // 30 bytes give 29 characters plus the terminator: the message is cut so that the newline still
  // lands at index 28.
  i32 n = FormatLogLine(buffer, 30, 9, "T", "f.cpp", 1, "a long message that will not fit");
  EXPECT_EQ(29, n);
  EXPECT_EQ('\n', buffer[28]);
  n = FormatLogLine(buffer, sizeof(buffer), 9, "T", "dir/f.cpp", 12, "m");
  // Level 9 has no letter and prints as "?", and "dir/" is dropped from the file name.
  EXPECT_NE(nullptr, strstr(buffer, "][?][T] m (f.cpp:12)\n"));
}

// The hook gets no context argument, so the count has to be a global; the test resets it before
// use.
int g_crumbs;
void Crumb(const char* category, const char* text, const char* extra) {
  // Counts only a call whose three arguments all arrive unchanged, the null extra included.
  if (!strcmp(category, "bridge") && !strcmp(text, "zp.cleanScan") && !extra) ++g_crumbs;
}

TEST(LogTest, BreadcrumbHook) {
  g_crumbs = 0;
  EmitBreadcrumb("bridge", "zp.cleanScan", nullptr);  // no hook: nothing happens
  SetBreadcrumbHook(Crumb);
  EmitBreadcrumb("bridge", "zp.cleanScan", nullptr);
  SetBreadcrumbHook(nullptr);
  EmitBreadcrumb("bridge", "zp.cleanScan", nullptr);
  // Three crumbs were emitted, but only the middle one while the hook was set.
  EXPECT_EQ(1, g_crumbs);
}

}  // namespace
