// The self-test (--selftest): runs the program's backends once without a window inside a throw-away data
// folder, checks the shape of each JSON result, writes a plain-text report and gives 0 (all passed) or 1.
// The steps are one table; each area of the program is one row. The report and the console lines are
// written in Chinese and shown through the interface-string dictionary, so they follow the language in
// effect like every other text; step names and JSON member names are identifiers and stay as they are.
#pragma once
#include "NClasses/NJsonReader.h"
#include "NClasses/NString.h"

// What the steps share: the rule count, what the clean step saw, the page and language facts, and a
// stop request (the run then ends with the report as it stands).
struct SelfTestContext {
  i32 ruleCount;
  u64 cleanFiles;
  i32 skippedRules;
  const char* startPagePath;
  const char* rawLanguage;
  const char* effectiveLanguage;
  u8 stop;
};

struct SelfTestStep;
// Checks a parsed result; on success *detail is the ok detail, else the failure text.
typedef bool (*SelfTestCheck)(const SelfTestStep* step, const NJsonValue* root, const char* text,
                              const SelfTestContext* context, NString* detail);
// A step without a backend: checks the context only.
typedef bool (*SelfTestPlainCheck)(const SelfTestContext* context, NString* detail);

enum SelfTestKeep : u8 { kKeepNone = 0, kKeepOverview = 1, kKeepRules = 2 };

struct SelfTestStep {
  const char* name;     // in the report
  const char* logName;  // logged before the step; null logs nothing
  NString (*run)(SelfTestContext* context);  // null for a plain step
  SelfTestCheck check;
  SelfTestPlainCheck plain;
  const char* member;    // the array the check reads
  i32 minimum;           // its least length
  const char* okFormat;  // the ok detail, a Chinese format with its English pair in the dictionary
  u8 keep;               // the result text goes into the report's closing sections
};

// The checks of the rows.
bool CheckArrayWithCount(const SelfTestStep*, const NJsonValue*, const char*, const SelfTestContext*, NString*);
bool CheckArrayMinimum(const SelfTestStep*, const NJsonValue*, const char*, const SelfTestContext*, NString*);
bool CheckOverview(const SelfTestStep*, const NJsonValue*, const char*, const SelfTestContext*, NString*);
bool CheckRules(const SelfTestStep*, const NJsonValue*, const char*, const SelfTestContext*, NString*);
bool CheckClean(const SelfTestStep*, const NJsonValue*, const char*, const SelfTestContext*, NString*);
bool CheckStartPage(const SelfTestContext*, NString*);
bool CheckLanguage(const SelfTestContext*, NString*);

// The report's first lines.
NString SelfTestReportHeader(const char* engineName, bool runtimePresent);
// The verdict word of the report's last line and of the console's closing line.
const char* SelfTestVerdict(bool passed);
// Parses a result and runs the step's check: the parse and top-level failures are shared by all steps.
bool SelfTestCheckResult(const SelfTestStep* step, const char* text, const SelfTestContext* context, NString* detail);
// Runs the steps in order, appending one line each to *report; log (may be null) receives the logged
// names. Returns true when every step passed; *stopped tells a run that a step cut short.
bool RunSelfTestSteps(const SelfTestStep* steps, i32 count, SelfTestContext* context, NString* report,
                      void (*log)(const char* text), bool* stopped);

// Entry of --selftest: 0 when every step passed and the report was written, else 1.
int RunSelfTest(const char* reportFile, const char* engineName, bool runtimePresent, NString startPagePath);
void SelfTestLog(const char* text);
// The scan pump of the clean step: logs "clean: " and the record's current text when it changed.
struct ScanProgress;
void SelfTestCleanProgress(ScanProgress* progress);
