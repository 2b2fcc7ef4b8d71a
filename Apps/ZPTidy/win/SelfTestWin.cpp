/*
 * Supplies the backends of the self-test table and the entry that runs it. The entry makes the
 * sandbox first, fills the context, lets the runner walk the table, writes the report, and removes
 * the sandbox before it logs the verdict. Most backends are plain calls that return JSON; the
 * clean step also installs a rule table and a progress pump for the length of its scan. The log's
 * start time, the last logged scan text and the clean step's task record are shared as file-level
 * state.
 */
#include <string.h>

#include "CDriveCleanup.h"
#include "CleanScan.h"
#include "DataFolder.h"
#include "HardwareHealth.h"
#include "InstalledApps.h"
#include "Exclusions.h"
#include "LongTask.h"
#include "LongTaskProgress.h"
#include "NClasses/NClock.h"
#include "NClasses/NDictionary.h"
#include "NClasses/NFileSystem.h"
#include "NClasses/NMemory.h"
#include "SelfTest.h"
#include "ShellActions.h"
#include "StartupItems.h"
#include "StorageAnalysis.h"
#include "TextFile.h"
#include "Tweaks.h"

namespace {

// Must be set before the first log line, as each line's time is counted from it.
u64 g_selfTestStart;
// The last scan text logged, held so that an unchanged one isn't logged again.
char g_lastCurrent[260];
LongTaskState g_cleanTask;  // the clean step's progress record and cancel flag

NString RunOverview(SelfTestContext*) { return Overview(); }
NString RunVolumes(SelfTestContext*) { return ListVolumes(); }
NString RunApps(SelfTestContext*) { return ListApps(); }
NString RunStartup(SelfTestContext*) { return ListStartupItems(); }
NString RunRules(SelfTestContext*) { return ListRules(); }
NString RunExcludes(SelfTestContext*) { return ListExcludes(); }
NString RunRegScan(SelfTestContext*) { return UnsupportedListTask(); }
NString RunMigrate(SelfTestContext*) { return MigrationRetired(); }
NString RunTweaks(SelfTestContext*) { return ListTweaks(); }
NString RunHwHealth(SelfTestContext*) { return HardwareHealth(); }

// The system-drive scan with no progress record and a cancel flag of its own, never set.
NString RunCDrive(SelfTestContext*) {
  volatile i32 cancel = 0;
  return CDriveScanTask(nullptr, &cancel);
}

// The pointer comes back untyped; it has to be the ScanProgress that was registered with the pump.
void CleanPump(void* user) { SelfTestCleanProgress(static_cast<ScanProgress*>(user)); }

// The scan runs over a copy of the rule table installed as the override, as a run with rules that need
// the user's authorisation would; on Windows none does, so nothing is skipped.
NString RunClean(SelfTestContext* context) {
  i32 count = 0;
  const CleanRule* table = GetRuleTable(&count);
  // Room for at least one rule, so an empty table doesn't request zero bytes and a null result
  // means the allocation failed.
  CleanRule* copy = static_cast<CleanRule*>(MemAlloc(sizeof(CleanRule) * size_t(count > 1 ? count : 1)));
  if (!copy) {
    // Makes the runner end the whole run here; the null text is released without being checked.
    context->stop = 1;
    return StringNull();
  }
  if (count > 0) memcpy(copy, table, sizeof(CleanRule) * size_t(count));
  SetRuleTableOverride(copy, count);
  // Clears the counters and the cancel flag together, so nothing from an earlier scan shows up in
  // this one.
  memset(&g_cleanTask, 0, sizeof g_cleanTask);
  g_lastCurrent[0] = 0;
  NTaskProgress progress = LongTaskProgressOf(&g_cleanTask);
  SetScanPump(CleanPump, &g_cleanTask.progress);
  NString text = CleanScan(&progress, &g_cleanTask.cancel);
  // The pump and the override are withdrawn before the copy is freed, since the override was given
  // that memory. A return added between setting and clearing them would leave both installed.
  SetScanPump(nullptr, nullptr);
  SetRuleTableOverride(nullptr, 0);
  MemFree(copy);
  // Read once the scan has returned; CheckClean prints it from the context.
  context->cleanFiles = u64(g_cleanTask.progress.files);
  context->skippedRules = 0;
  return text;
}

// The steps in their order.
const SelfTestStep kSelfTestSteps[] = {
    {"overview", "overview", RunOverview, CheckOverview, nullptr, nullptr, 0, nullptr, kKeepOverview},
    {"volumes", "volumes", RunVolumes, CheckArrayMinimum, nullptr, "volumes", 1, "%d 个卷, bytes=%d", kKeepNone},
    {"apps", "apps", RunApps, CheckArrayWithCount, nullptr, "apps", 0, "%d 个, bytes=%d", kKeepNone},
    {"startup", "startup", RunStartup, CheckArrayWithCount, nullptr, "items", 0, "%d 项, bytes=%d", kKeepNone},
    {"rules", "rules", RunRules, CheckRules, nullptr, "rules", 0, nullptr, kKeepRules},
    {"excludes", "excludes", RunExcludes, CheckArrayWithCount, nullptr, "items", 0, "%d 项, bytes=%d", kKeepNone},
    {"regscan", "regscan", RunRegScan, CheckArrayWithCount, nullptr, "items", 0, "%d 项, bytes=%d", kKeepNone},
    {"cdrive", "cdrive", RunCDrive, CheckArrayWithCount, nullptr, "items", 0, "%d 项, bytes=%d", kKeepNone},
    {"tweaks", "tweaks", RunTweaks, CheckArrayWithCount, nullptr, "items", 0, "%d 项, bytes=%d", kKeepNone},
    {"migrate", "migrate", RunMigrate, CheckArrayWithCount, nullptr, "items", 0, "%d 项, bytes=%d", kKeepNone},
    {"hwhealth", "hwhealth", RunHwHealth, CheckArrayMinimum, nullptr, "disks", 0, "%d 块物理盘, bytes=%d", kKeepNone},
    {"clean", "clean scan", RunClean, CheckClean, nullptr, "groups", 0, nullptr, kKeepNone},
    {"page", nullptr, nullptr, nullptr, CheckStartPage, nullptr, 0, nullptr, kKeepNone},
    {"lang", nullptr, nullptr, nullptr, CheckLanguage, nullptr, 0, nullptr, kKeepNone},
};

}  // namespace

void SelfTestLog(const char* text) {
  u64 elapsed = MonotonicMs() - g_selfTestStart;
  NString line = StringNull();
  // Seconds with one digit, cut and not rounded: 12,390 ms gives 12390 / 1000 = 12 and 390 / 100 =
  // 3, shown as "+12.3s".
  StringFormat(&line, "[selftest +%llu.%01llus] %s\n", (unsigned long long)(elapsed / 1000),
               (unsigned long long)(elapsed % 1000 / 100), text ? text : "");
  FsWrite(StdErrHandle(), StringData(&line), StringLength(&line));
  StringRelease(&line);
}

void SelfTestCleanProgress(ScanProgress* progress) {
  // The compare is bounded by the buffer size, so it stops there even if no terminator is met.
  if (!progress || !strncmp(progress->current, g_lastCurrent, sizeof g_lastCurrent)) return;
  memcpy(g_lastCurrent, progress->current, sizeof g_lastCurrent);
  // Ends the copy for certain, as it is appended as a C string below.
  g_lastCurrent[sizeof g_lastCurrent - 1] = 0;
  NString line = StringFromCStr("clean: ");
  StringAppendCStr(&line, g_lastCurrent);
  SelfTestLog(StringData(&line));
  StringRelease(&line);
}

// Takes over startPagePath and releases it on both ways out, the early one included.
int RunSelfTest(const char* reportFile, const char* engineName, bool runtimePresent, NString startPagePath) {
  if (!reportFile || !*reportFile) {
    StringRelease(&startPagePath);
    return 1;
  }
  NString sandbox = CreateSelfTestDataDir("ZPTidy");  // a run without it still goes on
  StringRelease(&sandbox);
  g_selfTestStart = MonotonicMs();
  SelfTestContext context = {};
  GetRuleTable(&context.ruleCount);
  // Borrowed, not copied: startPagePath has to live until the steps are done.
  context.startPagePath = StringData(&startPagePath);
  context.rawLanguage = LanguageName(LanguageSetting());
  context.effectiveLanguage = LanguageName(EffectiveLanguage());
  NString report = SelfTestReportHeader(engineName, runtimePresent);
  bool stopped = false;
  bool passed = RunSelfTestSteps(kSelfTestSteps, i32(sizeof kSelfTestSteps / sizeof kSelfTestSteps[0]), &context,
                                 &report, SelfTestLog, &stopped);
  // Written for a stopped run too, so the steps that finished can still be read.
  bool written = WriteTextFileAtomic(reportFile, StringData(&report));
  RemoveSelfTestDataDir();
  StringRelease(&report);
  StringRelease(&startPagePath);
  // Decided before passed is used, because a stopped run may report true for the steps it did
  // finish.
  if (stopped) return 1;
  // A report that couldn't be written fails the run even when each step passed, and the closing
  // line says so.
  bool ok = passed && written;
  NString done = StringNull();
  StringFormat(&done, "done: %s", SelfTestVerdict(ok));
  SelfTestLog(StringData(&done));
  StringRelease(&done);
  return ok ? 0 : 1;
}
