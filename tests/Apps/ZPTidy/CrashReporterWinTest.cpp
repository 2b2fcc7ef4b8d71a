// The crash reporter in a real dying process: the probe installs it as ZPTidy.exe does, records
// breadcrumbs and faults; the test reads the report files, the minidump and the exit code.
// test-option: timeout:240
#include <gtest/gtest.h>

#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "ProbeProcess.h"
#include "TempTree.h"

namespace {

// One way for the probe to die and what it must leave behind; dump and symbolic tell whether a
// minidump and a symbolic stack trace are expected.
struct CrashCase {
  const char* mode;
  unsigned exitCode;
  const char* exceptionLine;  // null: no exception lines at all
  const char* reasonLine;     // null: no reason line
  bool dump;
  bool symbolic;
};

// GoogleTest finds this overload by the argument's namespace and prints the mode instead of the
// raw bytes of the struct.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.mode; }

const char kRule[] = "================================================================================";

// Of these cases only the access violation yields a minidump. After heap corruption or stack
// overflow the symbolic trace is missing as well, while a plain abort still has it. In the "twice"
// case the report keeps the first fault, but the process ends with abort's own code 3.
const CrashCase kCrashCases[] = {
    {"av", 0xC0000005, "Exception  : 0xC0000005 (EXCEPTION_ACCESS_VIOLATION)", nullptr, true, true},
    {"heap", 0xC0000374, "Exception  : 0xC0000374 (STATUS_HEAP_CORRUPTION)", nullptr, false, false},
    {"stack", 0xC00000FD, "Exception  : 0xC00000FD (EXCEPTION_STACK_OVERFLOW)", nullptr, false, false},
    {"abort", 3, nullptr, "Reason     : Fatal signal (SIGABRT)", false, true},
    // The abort after a reported heap corruption is not reported again.
    {"twice", 3, "Exception  : 0xC0000374 (STATUS_HEAP_CORRUPTION)", nullptr, false, false},
};

// A newline at the end of the text adds no empty last element, so lines.back() is the last written
// line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& want) {
  for (const std::string& l : lines)
    if (l == want) return true;
  return false;
}

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

class CrashReporterWinTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashReporterWinTest, WritesTheReportTheDumpWhereDueAndEndsWithTheFaultsCode) {
  const CrashCase& c = GetParam();
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  // The root is quoted because a temporary path may contain spaces.
  ProbeResult r = RunProbe("CrashWinProbe", std::string(c.mode) + " \"" + tree.Root() + "\"");
  ASSERT_TRUE(r.started);
  // Compared as unsigned, since codes such as 0xC0000005 have the top bit set and would be
  // negative in a signed 32-bit value.
  EXPECT_EQ(c.exitCode, unsigned(r.exitCode));

  std::vector<std::string> names = tree.Names("Zephra/crashes");
  std::vector<std::string> logs, dumps;
  // Whatever does not end in .dmp counts as a report, so a stray file in the folder also breaks
  // the check for exactly one.
  for (const std::string& n : names) (n.size() > 4 && n.substr(n.size() - 4) == ".dmp" ? dumps : logs).push_back(n);
  ASSERT_EQ(1u, logs.size()) << "one report per process";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(logs[0], m, std::regex(R"(crash-\d{8}-\d{6}-(\d+)\.log)"))) << logs[0];
  // Taken from the file name and compared with the Process ID line further down, which ties the
  // report to its name.
  std::string pid = m[1];
  EXPECT_EQ(c.dump ? 1u : 0u, dumps.size());
  if (c.dump && dumps.size() == 1) {
    EXPECT_EQ(logs[0].substr(0, logs[0].size() - 4) + ".dmp", dumps[0]);
    std::string dump;
    ASSERT_TRUE(tree.ReadFile("Zephra/crashes/" + dumps[0], &dump));
    // A minidump file begins with this signature.
    EXPECT_EQ("MDMP", dump.substr(0, 4));
  }

  std::string report, latest;
  ASSERT_TRUE(tree.ReadFile("Zephra/crashes/" + logs[0], &report));
  ASSERT_TRUE(tree.ReadFile("Zephra/crash_latest.log", &latest));
  // The latest report is a full copy of the dated one, not a summary or a link text.
  EXPECT_EQ(report, latest);
  std::vector<std::string> lines = Lines(report);
  // Stops the test here when the report is too short, because the fixed indexes below would read
  // past the end.
  ASSERT_GE(lines.size(), 12u) << report;
  EXPECT_EQ(kRule, lines[0]);
  EXPECT_EQ("Zephra Crash Diagnostic Report (ZPCrash)", lines[1]);
  EXPECT_EQ(kRule, lines[2]);
  EXPECT_EQ("App        : ZPTidy", lines[3]);
  EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(Timestamp  : \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << lines[4];
  EXPECT_TRUE(std::regex_match(lines[5], std::regex("Process ID : " + pid + R"( \(Thread ID: \d+\))"))) << lines[5];
  EXPECT_EQ(kRule, lines.back());

  // The breadcrumbs: the install's own, a bridge call without extra text, a redacted detail, and line
  // breaks turned into spaces with the default category.
  const char* crumbs[] = {
      R"(  \[#1 \+\d+ms tid=\d+\] \[init\] ZPCrash::Install: ZPTidy)",
      R"(  \[#2 \+\d+ms tid=\d+\] \[bridge\] zp\.cleanScan)",
      R"(  \[#3 \+\d+ms tid=\d+\] \[ui\] login: \{\.\.\.<sensitive-fields-redacted>\.\.\.\})",
      R"(  \[#4 \+\d+ms tid=\d+\] \[app\] multi line: a  b)",
  };
  size_t section = 0;
  while (section < lines.size() && lines[section] != "Breadcrumbs (recent actions before crash):") ++section;
  // Covers the four breadcrumbs and the blank line after them. When the heading is missing,
  // section equals the number of lines and the test stops here too.
  ASSERT_LT(section + 5, lines.size()) << report;
  EXPECT_EQ("", lines[section - 1]);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(std::regex_match(lines[section + 1 + i], std::regex(crumbs[i]))) << lines[section + 1 + i];
  EXPECT_EQ("", lines[section + 5]);

  // A death without an exception record must show none of the lines that come from one, so the
  // other branch checks that they are absent.
  if (c.exceptionLine) {
    EXPECT_TRUE(HasLine(lines, c.exceptionLine)) << report;
    EXPECT_TRUE(HasLineStarting(lines, "Fault Addr : 0x"));
    EXPECT_TRUE(HasLine(lines, "Registers  :"));
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(\n  RIP=0x[0-9A-F]{16} RSP=0x[0-9A-F]{16} RBP=0x[0-9A-F]{16}\n)")));
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(\nFault Mod  : [^\n+]+\+0x[0-9A-F]+\n)"))) << report;
    EXPECT_NE(std::string::npos, r.err.find("Zephra Crash Diagnostic Report (ZPCrash)")) << "copy on standard error";
  } else {
    for (const char* prefix : {"Exception", "Fault Addr", "Access Viol", "Registers", "Fault Mod"})
      EXPECT_FALSE(HasLineStarting(lines, prefix)) << prefix;
  }
  if (c.reasonLine) {
    EXPECT_TRUE(HasLine(lines, c.reasonLine)) << report;
  } else {
    EXPECT_FALSE(HasLineStarting(lines, "Reason"));
  }
  if (!strcmp(c.mode, "av")) {
    EXPECT_TRUE(HasLine(lines, "Access Viol: READ from 0x0000000000000000")) << report;
  }

  EXPECT_TRUE(HasLine(lines, "Stack Trace (Module + RVA):"));
  // The first frame: number, address in 16 digits, then module and offset.
  EXPECT_TRUE(std::regex_search(report, std::regex(R"(\n  #00 0x[0-9A-F]{16} \([^\n]+\+0x[0-9A-F]+\)\n)")));
  // The probe's own code is on the stack, found either by the walk or by the handler's capture.
  EXPECT_TRUE(std::regex_search(report, std::regex(R"(\(CrashWinProbe\.exe\+0x[0-9A-F]+\))"))) << report;
  // Compares both ways: a symbolic trace where none is expected fails as much as a missing one.
  EXPECT_EQ(c.symbolic, HasLine(lines, "Symbolic Stack Trace:")) << report;
}

// The mode becomes the end of the test's name, so modes must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Faults, CrashReporterWinTest, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.mode); });

// The reporter's folder lies where any program of the user can write: a link planted for the latest
// report, or for the crashes folder, is neither written through nor truncated; the report goes where it
// belongs or nowhere.
TEST(CrashReporterLinkWinTest, ALinkInTheReportersFolderIsNeverWrittenThrough) {
  // The first link stands in for a file, the second for a folder; each round starts from a fresh
  // tree.
  for (const char* planted : {"Zephra/crash_latest.log", "Zephra/crashes"}) {
    TempTree tree;
    ASSERT_TRUE(tree.ok() && tree.MakeDir("Zephra") && tree.MakeDir("outside") &&
                tree.WriteFile("outside/victim.dll", "keep"));
    bool folder = std::string(planted) == "Zephra/crashes";
    if (!tree.MakeHostSymlink(planted, tree.Path(folder ? "outside" : "outside/victim.dll"))) {
      GTEST_SKIP() << "no host links on this system";
    }
    ProbeResult r = RunProbe("CrashWinProbe", "abort \"" + tree.Root() + "\"");
    ASSERT_TRUE(r.started);
    // The planted link must not change how the process ends, even if no report can be written.
    EXPECT_EQ(3u, unsigned(r.exitCode));
    std::string victim;
    EXPECT_TRUE(tree.ReadFile("outside/victim.dll", &victim));
    EXPECT_EQ("keep", victim) << planted;
    // The content check above catches writing through the file link; this listing catches a report
    // dropped into the folder behind the other link.
    EXPECT_EQ(std::vector<std::string>({"victim.dll"}), tree.Names("outside")) << planted;
    // With the crashes folder itself replaced by a link the report may go nowhere, so the count is
    // checked only for the other link.
    if (!folder) {
      EXPECT_EQ(1u, tree.Names("Zephra/crashes").size()) << "the dated report is written as ever";
    }
  }
}

}  // namespace
