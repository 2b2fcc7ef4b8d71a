/*
 * Checks the text side of the crash report without any crash: the breadcrumb ring, the redaction
 * of sensitive fields, the header, file name and frame lines, and the buffer limit. A CrashBuffer
 * is first bound to its storage by CrashBufferInit, then each Append call adds to its text, which
 * is read back through data and length. The rings and the 16 KB stores are static, so each test
 * resets them before use.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "CrashText.h"

namespace {

std::string Section(const BreadcrumbRing& ring) {
  static char data[16384];
  CrashBuffer b;
  CrashBufferInit(&b, data, sizeof data);
  AppendBreadcrumbSection(&b, &ring);
  return std::string(b.data, size_t(b.length));
}

TEST(CrashTextTest, TheRingShowsTheLast32InOrderAndNoneBeforeTheFirst) {
  static BreadcrumbRing ring;
  BreadcrumbRingReset(&ring, 1000);
  EXPECT_EQ("Breadcrumbs (recent actions before crash):\n  <none>\n", Section(ring));
  // 900 lies before the start of 1000; the age shows as +0ms instead of an unsigned difference
  // wrapped to a huge number.
  BreadcrumbRecord(&ring, 7, 900, "init", "ZPCrash::Install", "ZPTidy");  // a clock reading before install
  BreadcrumbRecord(&ring, 7, 1000, "ui", "", "an empty key records nothing");
  BreadcrumbRecord(&ring, 7, 1000, "ui", nullptr, "nor does a null one");
  EXPECT_EQ("Breadcrumbs (recent actions before crash):\n  [#1 +0ms tid=7] [init] ZPCrash::Install: ZPTidy\n",
            Section(ring));
  // Refused records used up no number, so these are #2 to #40. The ring holds 32, which leaves #9
  // to #40. The null category turns into "app", and the null detail drops the colon too.
  for (int i = 2; i <= 40; ++i) BreadcrumbRecord(&ring, 8, 1000 + u64(i), nullptr, "step", nullptr);
  std::string section = Section(ring);
  EXPECT_EQ(std::string::npos, section.find("[#8 "));
  EXPECT_EQ(0u, section.find("Breadcrumbs (recent actions before crash):\n  [#9 +9ms tid=8] [app] step\n"));
  EXPECT_NE(std::string::npos, section.find("  [#40 +40ms tid=8] [app] step\n"));
  size_t lines = 0;
  for (char ch : section) lines += ch == '\n';
  // The heading and 32 breadcrumbs.
  EXPECT_EQ(33u, lines);
}

TEST(CrashTextTest, SensitiveWordsRedactTheWholeFieldAndLongTextsAreCut) {
  struct Case {
    const char* in;
    bool redacted;
  };
  // Case does not matter and a match inside a longer word is enough, so harmless texts such as
  // "spinner shown" are redacted as well. The word key on its own passes, but not in the quoted
  // form of a JSON field.
  static const Case kCases[] = {
      {"plain detail", false},       {"my Password is", true},    {"PASSWORD", true},
      {"spinner shown", true},       {"seedling", true},          {"{\"key\":1}", true},
      {"key without quotes", false}, {"Authorization: x", true},  {"a_wif_b", true},
      {"keyst0re", false},           {"api_key=1", true},         {"bearer", true},
  };
  for (const Case& c : kCases) {
    char field[160];
    CrashCopyRedacted(field, sizeof field, c.in);
    EXPECT_EQ(c.redacted ? std::string(kCrashRedacted) : std::string(c.in), field) << c.in;
  }
  char small[24];
  CrashCopyRedacted(small, sizeof small, "token");
  // The replacement text obeys the size limit too: 24 bytes hold 23 characters and the NUL.
  EXPECT_EQ(std::string(kCrashRedacted).substr(0, 23), small);
  std::string longKey(100, 'k');
  static BreadcrumbRing ring;
  BreadcrumbRingReset(&ring, 0);
  // Cuts the category to 23 characters and the key to 63; carriage return and line feed each
  // become a space, hence the two spaces in the result.
  BreadcrumbRecord(&ring, 1, 0, "a-category-longer-than-23-bytes", longKey.c_str(), "line\r\nbreaks");
  EXPECT_EQ("Breadcrumbs (recent actions before crash):\n  [#1 +0ms tid=1] [a-category-longer-than-] " +
                std::string(63, 'k') + ": line  breaks\n",
            Section(ring));
}

TEST(CrashTextTest, HeaderLinesAndTheBufferLimit) {
  static BreadcrumbRing ring;
  BreadcrumbRingReset(&ring, 0);
  CrashFacts f = {};
  f.appName = "ZPTidy";
  f.year = 2024, f.month = 3, f.day = 9, f.hour = 7, f.minute = 5, f.second = 1;
  f.processId = 4242, f.threadId = 17;
  f.hasException = 1;
  f.code = 0xC0000005;
  f.address = 0x1400012AB;
  f.parameterCount = 2;
  // For an access violation the first parameter tells the kind of access, 1 for a write, and the
  // second the address touched. The loop below tries 0 for a read and 8 for execution.
  f.parameters[0] = 1;
  f.parameters[1] = 0xDEAD;
  static char data[16384];
  CrashBuffer b;
  CrashBufferInit(&b, data, sizeof data);
  AppendReportHeader(&b, &f, &ring);
  std::string rule(80, '=');
  EXPECT_EQ(rule + "\nZephra Crash Diagnostic Report (ZPCrash)\n" + rule +
                "\nApp        : ZPTidy\nTimestamp  : 2024-03-09 07:05:01\nProcess ID : 4242 (Thread ID: 17)\n"
                "Exception  : 0xC0000005 (EXCEPTION_ACCESS_VIOLATION)\nFault Addr : 0x00000001400012AB\n"
                "Access Viol: WRITE to 0x000000000000DEAD\n\n"
                "Breadcrumbs (recent actions before crash):\n  <none>\n\n",
            std::string(b.data, size_t(b.length)));

  struct Kind {
    u64 parameter;
    const char* line;
  };
  for (const Kind& k : {Kind{0, "READ from "}, Kind{8, "EXECUTE at "}}) {
    f.parameters[0] = k.parameter;
    CrashBufferInit(&b, data, sizeof data);
    AppendReportHeader(&b, &f, &ring);
    EXPECT_NE(nullptr, strstr(b.data, (std::string("Access Viol: ") + k.line).c_str())) << k.line;
  }
  f.code = 0xE06D7363;
  // This code gets the general name, not one of its own.
  EXPECT_STREQ("WINDOWS_SEH_EXCEPTION", ExceptionCodeName(f.code));

  CrashBufferInit(&b, data, sizeof data);
  AppendCrashFileName(&b, "C:/x/crashes", &f, ".dmp");
  // Month, day and time are padded to two digits, the process id is not; CrashReporterWinTest
  // matches the same shape.
  EXPECT_STREQ("C:/x/crashes/crash-20240309-070501-4242.dmp", b.data);
  CrashBufferInit(&b, data, sizeof data);
  AppendFrameLine(&b, 3, 0x7FF6000010A0, "<unknown>", 0);
  EXPECT_STREQ("  #03 0x00007FF6000010A0 (<unknown>+0x0)\n", b.data);

  // The report never runs past its buffer: 16383 characters and the NUL.
  CrashBufferInit(&b, data, sizeof data);
  // The two rules alone take 160 characters, so 400 headers need over 64000, about four times what
  // the buffer holds.
  for (int i = 0; i < 400; ++i) AppendReportHeader(&b, &f, &ring);
  EXPECT_EQ(16383, b.length);
  EXPECT_EQ('\0', data[16383]);
}

}  // namespace
