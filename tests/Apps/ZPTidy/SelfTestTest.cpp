// The self-test's step runner and checks over backends that answer scripted texts: each failure text,
// a malformed result failing only its own step, the closing sections and the verdict, in Chinese and, with
// English set, in English.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppStrings.h"
#include "CjkText.h"
#include "SelfTest.h"

namespace {

// Runs a small table of self-test steps against stub backends and compares the whole report text.
// AllGood points four globals at passing JSON, a test may then replace one of them, and the stubs
// hand the current text to the runner when their step is reached. RunSteps supplies the context
// that the checks compare against, and collects the report, the pass and stop flags and the log.
// The globals outlive a run, so they must be set again before each one, and a Language object must
// be alive while the report is built.
const char* g_overview;
const char* g_rules;
const char* g_items;
const char* g_clean;
std::vector<std::string> g_logged;

NString Overview(SelfTestContext*) { return StringFromCStr(g_overview); }
NString Rules(SelfTestContext*) { return StringFromCStr(g_rules); }
NString Items(SelfTestContext*) { return StringFromCStr(g_items); }
// The scanned-file count does not come from the JSON: this backend leaves it in the context, and
// the "clean" line prints it as 1234 files.
NString Clean(SelfTestContext* c) {
  c->cleanFiles = 1234;
  return StringFromCStr(g_clean);
}
// Asks for the stop through the context and returns a null string, so the runner has to look at
// the flag before treating the result as a failed step.
NString Stop(SelfTestContext* c) {
  c->stop = 1;
  return StringNull();
}
// Gathers the runner's progress messages in the order they arrive; RunSteps empties the list
// before each run.
void Log(const char* text) { g_logged.push_back(text); }

// A step either has a backend and a check of its JSON, or, like "page" and "lang", only a check
// that works from the context. "volumes" and "excludes" share one backend, so a single scripted
// text reaches two different checks: the first wants at least one entry, the second wants the
// count field to match the array. The Chinese success texts are also what the English run shows
// translated. The stop test picks entries 0 and 5 by position, so reordering the table changes
// that test.
const SelfTestStep kSteps[] = {
    {"overview", "overview", Overview, CheckOverview, nullptr, nullptr, 0, nullptr, kKeepOverview},
    {"volumes", "volumes", Items, CheckArrayMinimum, nullptr, "items", 1, "%d 个卷, bytes=%d", kKeepNone},
    {"rules", "rules", Rules, CheckRules, nullptr, "rules", 0, nullptr, kKeepRules},
    {"excludes", "excludes", Items, CheckArrayWithCount, nullptr, "items", 0, "%d 项, bytes=%d", kKeepNone},
    {"clean", "clean scan", Clean, CheckClean, nullptr, "groups", 0, nullptr, kKeepNone},
    {"page", nullptr, nullptr, nullptr, CheckStartPage, nullptr, 0, nullptr, kKeepNone},
    {"lang", nullptr, nullptr, nullptr, CheckLanguage, nullptr, 0, nullptr, kKeepNone},
};

struct StepsRun {
  std::string report;
  bool passed;
  bool stopped;
};

// Every run gets a fresh context, so a stop request or file count from an earlier run cannot leak
// in. The rule count of 2 is what the overview and rules checks measure their JSON against.
StepsRun RunSteps(const SelfTestStep* steps, int count, const char* page = "C:\\app\\web\\index.html") {
  SelfTestContext context = {};
  context.ruleCount = 2;
  context.startPagePath = page;
  context.rawLanguage = "auto";
  context.effectiveLanguage = "zh";
  NString report = StringFromCStr("");
  g_logged.clear();
  StepsRun r;
  r.passed = RunSelfTestSteps(steps, count, &context, &report, Log, &r.stopped);
  // Copies the text out before the release below, since StringData points into the report's own
  // storage.
  r.report = StringData(&report);
  StringRelease(&report);
  return r;
}

// The language in effect for one test; automatic again afterwards, so no test sees another's choice.
struct Language {
  explicit Language(i32 language) {
    InstallAppStrings();
    SetLanguage(language);
  }
  // Runs on every way out of the scope, also when a fatal assertion returns from the test early.
  ~Language() { SetLanguage(kLangAuto); }
};

// The numbers agree with the context of RunSteps: ruleCount 2, two rules and count 2. Changing a
// text also changes the bytes figure expected in the report; the overview text, for example, is 28
// bytes long.
void AllGood() {
  g_overview = R"({"known":true,"ruleCount":2})";
  g_rules = R"({"rules":[{},{}],"count":2})";
  g_items = R"({"items":[1],"count":1})";
  g_clean = R"({"groups":[{},{},{}],"totalGreen":0})";
}

TEST(SelfTestTest, APassingRunWritesEveryLineTheClosingSectionsAndTheVerdict) {
  struct Case {
    i32 language;
    const char* header;
    const char* lines;
    const char* verdict;
  };
  static const Case kCases[] = {
      {kLangChinese, "== Zephra系统优化 自检 ==\nwebview runtime=WebView2 present (只记录, 不判)\n",
       "overview: ok (bytes=28)\n"
       "volumes: ok (1 个卷, bytes=23)\n"
       "rules: ok (2 条, bytes=27)\n"
       "excludes: ok (1 项, bytes=23)\n"
       "clean: ok (3 组, 扫到 1234 个文件, 跳过 0 条要用户授权的, bytes=36)\n",
       "== 全部通过 ==\n"},
      {kLangEnglish, "== Zephra Cleaner self-test ==\nwebview runtime=WebView2 present (recorded only, not judged)\n",
       "overview: ok (bytes=28)\n"
       "volumes: ok (volumes=1, bytes=23)\n"
       "rules: ok (rules=2, bytes=27)\n"
       "excludes: ok (items=1, bytes=23)\n"
       "clean: ok (groups=3, files scanned=1234, rules skipped (need the user's authorisation)=0, bytes=36)\n",
       "== all passed ==\n"},
  };
  // The same data is run once per language; the step names, the page and language lines and the
  // kept JSON must come out identical in both.
  for (const Case& c : kCases) {
    Language language(c.language);
    AllGood();
    StepsRun r = RunSteps(kSteps, 7);
    EXPECT_TRUE(r.passed);
    EXPECT_FALSE(r.stopped);
    // Fixes the full order of the report: one line per step, then the unchanged JSON of the steps
    // marked to be kept, then the verdict as the last line.
    EXPECT_EQ(std::string(c.lines) +
                  "page: ok (C:\\app\\web\\index.html)\n"
                  "lang: ok (raw=auto eff=zh)\n"
                  "--- overview ---\n{\"known\":true,\"ruleCount\":2}\n--- rules ---\n{\"rules\":[{},{}],\"count\":2}\n" +
                  c.verdict,
              r.report);
    // Five messages for seven steps, because "page" and "lang" have no log text. "clean scan"
    // shows that the logged text is separate from the name used in the report.
    EXPECT_EQ((std::vector<std::string>{"overview", "volumes", "rules", "excludes", "clean scan"}), g_logged);
    NString header = SelfTestReportHeader("WebView2", true);
    EXPECT_STREQ(c.header, StringData(&header));
    StringRelease(&header);
  }
}

TEST(SelfTestTest, FailureTextsAndOnlyTheFailingStepFails) {
  struct Case {
    const char* overview;
    const char* rules;
    const char* items;
    const char* clean;
    const char* page;
    const char* wantLine;
    const char* wantEnglish;
  };
  // A null column keeps the passing text. The rules cases also fix which message wins: three rules
  // with count 2 disagree with both the rule table and the count field, and the table is reported.
  // One rule is "too short" against 2, which is the context's rule count, as the step's own
  // minimum is 0. The parse error text ends before the error code, so the code itself is not
  // checked.
  static const Case kCases[] = {
      {R"({"known":false,"ruleCount":5})", nullptr, nullptr, nullptr, nullptr,
       "overview: 失败 —— 系统盘没认出来 (known=false)\n",
       "overview: FAILED -- the system drive was not recognised (known=false)\n"},
      {R"({"known":true,"ruleCount":3})", nullptr, nullptr, nullptr, nullptr,
       "overview: 失败 —— ruleCount 是 3, 规则表却有 2 条\n",
       "overview: FAILED -- ruleCount is 3, but the rule table's count is 2\n"},
      {"{\"known\":tru", nullptr, nullptr, nullptr, nullptr, "overview: 失败 —— JSON 解析不了 (错误码 ",
       "overview: FAILED -- JSON cannot be parsed (error code "},
      {"[1]", nullptr, nullptr, nullptr, nullptr, "overview: 失败 —— 顶层不是对象\n",
       "overview: FAILED -- the top level is not an object\n"},
      {nullptr, R"({"rules":[{}],"count":2})", nullptr, nullptr, nullptr, "rules: 失败 —— rules 只有 1 条, 至少要 2 条\n",
       "rules: FAILED -- rules is too short: length 1, at least 2\n"},
      {nullptr, R"({"rules":[{},{}],"count":3})", nullptr, nullptr, nullptr,
       "rules: 失败 —— count 字段是 3, 数组却有 2 条\n", "rules: FAILED -- the count field is 3, but the array length is 2\n"},
      {nullptr, R"({"rules":[{},{},{}],"count":2})", nullptr, nullptr, nullptr, "rules: 失败 —— rules 有 3 条, 规则表是 2 条\n",
       "rules: FAILED -- the length of rules is 3, the rule table's count is 2\n"},
      {nullptr, nullptr, R"({"items":[1,2],"count":1})", nullptr, nullptr,
       "excludes: 失败 —— count 字段是 1, 数组却有 2 条\n",
       "excludes: FAILED -- the count field is 1, but the array length is 2\n"},
      {nullptr, nullptr, R"({"items":[],"count":0})", nullptr, nullptr, "volumes: 失败 —— items 只有 0 条, 至少要 1 条\n",
       "volumes: FAILED -- items is too short: length 0, at least 1\n"},
      {nullptr, nullptr, R"({"count":0})", nullptr, nullptr, "volumes: 失败 —— 缺数组 items\n",
       "volumes: FAILED -- array items is missing\n"},
      {nullptr, nullptr, nullptr, R"({"groups":[]})", nullptr, "clean: 失败 —— 缺 totalGreen\n",
       "clean: FAILED -- totalGreen is missing\n"},
      {nullptr, nullptr, nullptr, nullptr, "", "page: 失败 —— web/index.html 找不到\n",
       "page: FAILED -- web/index.html not found\n"},
  };
  for (const Case& c : kCases) {
    for (bool english : {false, true}) {
      Language language(english ? kLangEnglish : kLangChinese);
      const char* want = english ? c.wantEnglish : c.wantLine;
      const std::string verdict = english ? "== some checks failed ==\n" : "== 有失败项 ==\n";
      // Has to come before the replacements below, otherwise the broken text of the previous case
      // would still be in place and a second step would fail.
      AllGood();
      if (c.overview) g_overview = c.overview;
      if (c.rules) g_rules = c.rules;
      if (c.items) g_items = c.items;
      if (c.clean) g_clean = c.clean;
      StepsRun r = RunSteps(kSteps, 7, c.page ? c.page : "C:\\app\\web\\index.html");
      EXPECT_FALSE(r.passed) << want;
      EXPECT_NE(std::string::npos, r.report.find(want)) << r.report;
      // "lang" is the last step, so its line proves that the run went on to the end after the
      // failure.
      EXPECT_NE(std::string::npos, r.report.find("lang: ok (raw=auto eff=zh)\n")) << "later steps still run";
      // The last occurrence of the verdict must start exactly its own length before the end, so
      // nothing may follow it.
      EXPECT_EQ(r.report.size() - verdict.size(), r.report.rfind(verdict)) << r.report;
      // Catches a message left untranslated anywhere in the report, not only in the line this case
      // looks for.
      if (english) EXPECT_FALSE(HasCjk(r.report)) << r.report;
    }
  }
}

TEST(SelfTestTest, AStepThatStopsTheRunLeavesTheReportWithoutAVerdict) {
  Language language(kLangChinese);
  AllGood();
  // The stopping step sits between two that would pass, so the report shows both that the earlier
  // line is kept and that the later step is not run.
  const SelfTestStep steps[] = {kSteps[0], {"clean", "clean scan", Stop, CheckClean, nullptr, "groups", 0, nullptr, kKeepNone}, kSteps[5]};
  StepsRun r = RunSteps(steps, 3);
  EXPECT_TRUE(r.stopped);
  // The stopped step writes no line of its own, and the kept overview JSON is left out along with
  // the verdict.
  EXPECT_EQ("overview: ok (bytes=28)\n", r.report);
  // Without a runtime name the header prints "?" in its place.
  NString header = SelfTestReportHeader(nullptr, false);
  EXPECT_STREQ("== Zephra系统优化 自检 ==\nwebview runtime=? absent (只记录, 不判)\n", StringData(&header));
  StringRelease(&header);
}

}  // namespace
