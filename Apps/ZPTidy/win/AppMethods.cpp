/*
 * Connects the method names called by the web page to the code that answers them.
 * RegisterAppMethods stores the platform object in g_platform, gives RunAppTask to the long-task
 * runner and registers the table with the shell. A handler either answers at once, passes a body
 * function to Async, or calls StartOrBusy, which offers a kind, a text and a number to the single
 * task slot; RunAppTask later turns these into a call. Each handler releases its reply once,
 * through an Answer function or one of the two starters, and must not touch it afterwards.
 */
#include "AppMethods.h"

#include <string.h>

#include "AppText.h"
#include "AppUpdateCheck.h"
#include "Benchmark.h"
#include "CDriveCleanup.h"
#include "CleanExec.h"
#include "CleanScan.h"
#include "DuplicateFinder.h"
#include "Exclusions.h"
#include "HardwareHealth.h"
#include "JsonArgs.h"
#include "LongTask.h"
#include "LongTaskProgress.h"
#include "MemoryOptimize.h"
#include "DeadLinks.h"
#include "Exclusions.h"
#include "FileLockers.h"
#include "FolderTree.h"
#include "InstalledApps.h"
#include "JsonArgs.h"
#include "LongTask.h"
#include "LongTaskProgress.h"
#include "NetConnections.h"
#include "NClasses/NDictionary.h"
#include "NClasses/NLangFile.h"
#include "NimbusUI/UIWeb/NUpdateCheck.h"
#include "NimbusUI/UIWeb/NWebView.h"
#include "Quarantine.h"
#include "RecycleBin.h"
#include "ReplyText.h"
#include "ReportExport.h"
#include "RunHistory.h"
#include "ShellActions.h"
#include "SysTool.h"
#include "StorageAnalysis.h"
#include "StartupItems.h"
#include "Tweaks.h"

// The two busy texts and kNoSystemProfile go through AppTranslate where they are used, so the page
// receives them in the interface language.
const char kScanBusy[] = "另一个扫描正在进行";
const char kTaskBusy[] = "另一个任务正在进行";
const char kNoSelection[] = "没有勾选任何规则";
const char kNoSystemProfile[] = "这个平台还没有接系统信息采集";

namespace {

// Null until RegisterAppMethods runs, and not owned here. Handlers test it and fall back to an
// inline run, an empty text or a refusal.
AppPlatform* g_platform = nullptr;

const char kAppVersion[] = "v1.0.19";
// Both addresses must begin with the https scheme, because HandleInfo cuts off exactly that many
// characters for the display form.
const char kSiteEnglish[] = "https://zptidy." NIMBUS_PRODUCT_DOMAIN;
const char kSiteChinese[] = "https://" NIMBUS_UPDATE_PLATFORM_HOST "/zptidy";

// Task kinds (the numbers are part of the program's task table).
enum AppTaskKind : i32 {
  // A new kind also needs a case in RunAppTask, otherwise its task ends with an empty text.
  kTaskCleanScan = 1,
  kTaskSpaceScan = 2,
  kTaskCleanExec = 3,
  kTaskDevPurge = 4,
  kTaskInstallers = 5,
  kTaskAppDetail = 6,
  kTaskDuplicateScan = 7,
  kTaskCDriveScan = 10,
  kTaskCDriveClean = 11,
  kTaskBenchmark = 13,
  kTaskPickFolder = 15,
};

void Answer(NBridgeReply* reply, const char* json) {
  reply->Result(json);
  reply->Release();
}

// Takes over the text: it is released here once Result has read it, so callers must not release it
// again.
void AnswerText(NBridgeReply* reply, NString text) {
  reply->Result(StringData(&text));
  StringRelease(&text);
  reply->Release();
}

void AnswerError(NBridgeReply* reply, const char* code, const char* message) {
  reply->Error(code, message);
  reply->Release();
}

void AnswerRefusal(NBridgeReply* reply, const NAppError& error) {
  // Only the message is translated, and only when the error asks for it; the code goes out
  // unchanged for the page to compare.
  AnswerError(reply, error.code, error.translate ? AppTranslate(error.text) : error.text);
}

// The task modes: a copy of the reply goes to the long task; the handler's own answers "EBUSY" when the
// slot is taken.
void StartOrBusy(NBridgeReply* reply, i32 kind, const char* args, i64 number, const char* busyText) {
  NBridgeReply copy = *reply;
  // A missing platform counts as a taken slot. When the task starts, nothing is answered here: the
  // result comes later through the reply given to the task. Both local handles are released either
  // way, so StartTask has to keep its own hold on the reply.
  if (!g_platform || !g_platform->StartTask(kind, &copy, args, number)) {
    reply->Error("EBUSY", AppTranslate(busyText));
  }
  copy.Release();
  reply->Release();
}

void Async(NBridgeReply* reply, AsyncCallFn body, const char* args) {
  NBridgeReply copy = *reply;
  // Without a platform the body runs inline, so the page still gets its answer, but the caller
  // waits for it.
  if (g_platform) g_platform->RunAsync(body, args, &copy);
  else AppPlatform::RunAsyncInline(body, args, &copy);
  copy.Release();
  reply->Release();
}

// 1-5: the application itself.

void HandleI18n(const char*, NBridgeReply* reply, void*) { AnswerText(reply, ExportI18nJson()); }

// The text is saved as received and parsed only for the running program; LoadLanguagePreference
// parses it again at the next start, unless edition.lang decides. An empty text is refused before
// anything is saved.
void HandleSetLang(const char* args, NBridgeReply* reply, void*) {
  NString lang = JsonArgString(args, "lang");
  if (StringLength(&lang) == 0) {
    StringRelease(&lang);
    AnswerError(reply, "EBADLANG", "missing lang");
    return;
  }
  SaveLanguageSetting("ZPTidy", StringData(&lang));
  SetLanguage(ParseLanguage(StringData(&lang)));
  StringRelease(&lang);
  // Called after SetLanguage, so that the platform sees the new language when it renews its own
  // texts.
  if (g_platform) g_platform->OnLanguageChanged();
  Answer(reply, "{\"ok\":true}");
}

// The first member opens the object, and the caller adds the closing brace. With key "a" and value
// "b" it writes {"a":"b" when first and ,"a":"b" otherwise. The value is escaped but the key is
// not, so keys must be plain literals.
void AppendMember(NString* out, const char* key, const char* value, bool first) {
  StringAppendCStr(out, first ? "{\"" : ",\"");
  StringAppendCStr(out, key);
  StringAppendCStr(out, "\":\"");
  NString escaped = EscapeJsonText(value);
  StringAppend(out, &escaped);
  StringRelease(&escaped);
  StringAppendCStr(out, "\"");
}

void HandleInfo(const char*, NBridgeReply* reply, void*) {
  // The platform gets the reply while it is still open; AnswerText below answers and releases it.
  if (g_platform) g_platform->OnInfo(reply);
  NString version = NWebView::InstalledRuntimeVersion();
  bool english = EffectiveLanguage() == kLangEnglish;
  const char* site = english ? kSiteEnglish : kSiteChinese;
  NString out = StringNull();
  AppendMember(&out, "engine", g_platform ? g_platform->EngineName() : "", true);
  AppendMember(&out, "ver", StringData(&version), false);
  AppendMember(&out, "app", g_platform ? g_platform->AppTitle() : "", false);
  AppendMember(&out, "appVer", kAppVersion, false);
  AppendMember(&out, "siteUrl", site, false);
  // Points 8 characters into the same literal, past the scheme, so the page can show the short
  // form without another constant.
  AppendMember(&out, "siteDisp", site + strlen("https://"), false);
  StringAppendCStr(&out, "}");
  StringRelease(&version);
  AnswerText(reply, out);
}

void HandleQuit(const char*, NBridgeReply* reply, void*) {
  // The answer goes out before the quit request, because the UI loop may end soon after it.
  Answer(reply, "true");
  if (g_platform) g_platform->RequestQuit();
}

void HandleOpenUrl(const char* args, NBridgeReply* reply, void*) {
  NString url = JsonArgString(args, "url");
  const char* u = StringData(&url);
  // The prefix test keeps file paths and other schemes from reaching the platform's OpenUrl, which
  // gets the text as the page sent it.
  if (strncmp(u, "http://", 7) != 0 && strncmp(u, "https://", 8) != 0) {
    StringRelease(&url);
    AnswerError(reply, "EBADSCHEME", "only http(s)");
    return;
  }
  if (g_platform) g_platform->OpenUrl(u);
  StringRelease(&url);
  Answer(reply, "true");
}

// 14, 18: the rule list and the clean scan.

void HandleRules(const char* args, NBridgeReply* reply, void*) { AnswerText(reply, ZpRulesReply(args)); }

void HandleCleanScan(const char*, NBridgeReply* reply, void*) {
  StartOrBusy(reply, kTaskCleanScan, "", 0, kScanBusy);
}

// 15-17: exclusions.

void HandleExcludes(const char*, NBridgeReply* reply, void*) { AnswerText(reply, ListExcludes()); }

// The page may name the entry "item" or "value"; "item" wins when it is not empty. The caller
// releases the result.
NString ExcludeItemArg(const char* args) {
  NString item = JsonArgString(args, "item");
  if (StringLength(&item) == 0) {
    StringRelease(&item);
    item = JsonArgString(args, "value");
  }
  return item;
}

void HandleExcludeAdd(const char* args, NBridgeReply* reply, void*) {
  NString item = ExcludeItemArg(args);
  // An empty entry changes nothing. The whole list is answered in both cases, as in
  // HandleExcludeRemove, so the page can redraw from the reply alone.
  if (StringLength(&item) > 0) AddExclude(StringData(&item));
  StringRelease(&item);
  AnswerText(reply, ListExcludes());
}

void HandleExcludeRemove(const char* args, NBridgeReply* reply, void*) {
  NString item = ExcludeItemArg(args);
  if (StringLength(&item) > 0) RemoveExclude(StringData(&item));
  StringRelease(&item);
  AnswerText(reply, ListExcludes());
}

// 28-29, 36-37, 41-43: shell actions and tools.

void HandlePickFolder(const char* args, NBridgeReply* reply, void*) {
  StartOrBusy(reply, kTaskPickFolder, args, 0, kTaskBusy);
}

void HandleCopyText(const char* args, NBridgeReply* reply, void*) {
  NString text = JsonArgString(args, "text");
  bool ok = CopyTextToClipboard(StringData(&text));
  StringRelease(&text);
  Answer(reply, ok ? "{\"ok\":true}" : "{\"ok\":false}");
}

void HandleAdminStatus(const char*, NBridgeReply* reply, void*) { AnswerText(reply, AdminStatus()); }

void HandleRelaunchAdmin(const char*, NBridgeReply* reply, void*) {
  NString text = RelaunchAsAdmin();
  // The test looks for this exact spelling, without a space after the colon, and has to come
  // before AnswerText releases the text. If the relaunch did not succeed, this instance keeps
  // running.
  bool quit = StringFind(&text, "\"ok\":true") >= 0;
  AnswerText(reply, text);
  if (quit && g_platform) g_platform->RequestQuit();
}

// The form shared by the Async bodies: out may already hold a string, and assigning over it would
// lose that buffer, so it is released first. The new text then belongs to the caller.
void TrashBody(NString* out, const char* args) {
  StringRelease(out);
  *out = TrashPaths(args);
}

void HandleTrash(const char* args, NBridgeReply* reply, void*) { Async(reply, TrashBody, args); }

void HandleReveal(const char* args, NBridgeReply* reply, void*) { AnswerText(reply, RevealPaths(args)); }

void HandleCancel(const char*, NBridgeReply* reply, void*) {
  // Answers true whether or not a task was running, so the page may call it at any time.
  if (g_platform) g_platform->CancelTask();
  Answer(reply, "true");
}

// 44: the clean execution; the task reads "ids" from the argument text.

void HandleCleanExec(const char* args, NBridgeReply* reply, void*) {
  NAppError error = {};
  // Checked before the slot is asked for, so a bad request gets its own error code instead of
  // EBUSY and never becomes a task.
  if (!ZpCleanExecCheck(args, &error)) {
    AnswerRefusal(reply, error);
    return;
  }
  StartOrBusy(reply, kTaskCleanExec, args, 0, kTaskBusy);
}

// 45-46: history.

void HandleHistory(const char*, NBridgeReply* reply, void*) { AnswerText(reply, ListHistory(50)); }

void HandleClearHistory(const char*, NBridgeReply* reply, void*) {
  ClearHistory();
  Answer(reply, "true");
}

// 47-48: the quarantine.

void HandleRestore(const char* args, NBridgeReply* reply, void*) {
  NAppError error = {};
  NString out = ZpRestoreReply(args, &error);
  // A null code means success. On failure the text is released unused and only the error is
  // answered.
  if (error.code) {
    StringRelease(&out);
    AnswerRefusal(reply, error);
    return;
  }
  AnswerText(reply, out);
}

void HandlePurgeQuarantine(const char* args, NBridgeReply* reply, void*) {
  AnswerText(reply, ZpPurgeQuarantineReply(args));
}

// 27, 33, 35, 38: tools, memory view, report export and the application's update check.

void HandleSysTool(const char* args, NBridgeReply* reply, void*) {
  NString tool = JsonArgString(args, "tool");
  AnswerText(reply, RunSysTool(StringData(&tool)));
  StringRelease(&tool);
}

void MemOptimizeBody(NString* out, const char* args) {
  StringRelease(out);
  *out = OptimizeMemory(args);
}

void HandleMemOptimize(const char* args, NBridgeReply* reply, void*) { Async(reply, MemOptimizeBody, args); }

void HandleExportReport(const char* args, NBridgeReply* reply, void*) { AnswerText(reply, ExportReport(args)); }

void CheckUpdateBody(NString* out, const char*) {
  StringRelease(out);
  *out = AppIdentity();
}

void HandleAppCheckUpdate(const char*, NBridgeReply* reply, void*) { Async(reply, CheckUpdateBody, ""); }
// 7, 39, 40: system diagnostics (system profile, hardware health, benchmark).

void SysProfileBody(NString* out, const char* args) {
  NString result = StringNull();
  // Numbers are not accepted for these two flags: "full":true asks for the full profile, while
  // "full":1 does not.
  if (g_platform) g_platform->CollectSystemProfile(&result, ArgFlag(args, "full", false), ArgFlag(args, "text", false));
  StringRelease(out);
  // The buffer moves into out, so result is not released on this path. An empty result, from a
  // missing platform or one that collects nothing, leads to the "unsupported" object below.
  if (StringLength(&result) > 0) {
    *out = result;
    return;
  }
  StringRelease(&result);
  NString error = EscapeJsonText(AppTranslate(kNoSystemProfile));
  *out = StringFromCStr("{\"unsupported\":true,\"error\":\"");
  StringAppend(out, &error);
  StringAppendCStr(out, "\"}");
  StringRelease(&error);
}

void HandleSysProfile(const char* args, NBridgeReply* reply, void*) { Async(reply, SysProfileBody, args); }

void HwHealthBody(NString* out, const char*) {
  StringRelease(out);
  *out = HardwareHealth();
}

void HandleHwHealth(const char* args, NBridgeReply* reply, void*) { Async(reply, HwHealthBody, args); }

void HandleBenchmark(const char*, NBridgeReply* reply, void*) { StartOrBusy(reply, kTaskBenchmark, "", 0, kTaskBusy); }

// 6, 8, 19-24: storage analysis, duplicates and the system-drive cleanup.

void HandleOverview(const char* args, NBridgeReply* reply, void*) { AnswerText(reply, ZpOverviewReply(args)); }

void HandleVolumes(const char* args, NBridgeReply* reply, void*) { AnswerText(reply, ZpVolumesReply(args)); }

// The root as the task's text (the Windows volume when empty) and the minimum size as its number.
void StartRootScan(const char* args, NBridgeReply* reply, i32 kind, i64 defaultMin) {
  NString root = JsonArgString(args, "root");
  // Only an empty root is replaced, and without a platform it stays empty.
  if (StringLength(&root) == 0 && g_platform) g_platform->DefaultScanRoot(&root);
  // The root is released right after this call, so StartTask must copy the text rather than keep
  // the pointer.
  StartOrBusy(reply, kind, StringData(&root), JsonArgInt(args, "min", defaultMin), kScanBusy);
  StringRelease(&root);
}

void HandleSpaceScan(const char* args, NBridgeReply* reply, void*) {
  // A "min" in the request overrides this default. The fallback without a platform, 1073741824, is
  // 1024 cubed.
  StartRootScan(args, reply, kTaskSpaceScan, g_platform ? g_platform->DefaultSpaceScanMin() : 1073741824);
}

void HandleDuplicateScan(const char* args, NBridgeReply* reply, void*) {
  // 1024 squared, a default 1024 times lower than the space scan's fallback, so duplicates are
  // sought among much smaller files.
  StartRootScan(args, reply, kTaskDuplicateScan, 1048576);
}

void HandleDevPurge(const char* args, NBridgeReply* reply, void*) {
  // Unlike StartRootScan, no default is filled in here: an empty list reaches the task as it is.
  NString roots = JsonArgString(args, "roots");
  StartOrBusy(reply, kTaskDevPurge, StringData(&roots), 0, kScanBusy);
  StringRelease(&roots);
}

void HandleInstallers(const char*, NBridgeReply* reply, void*) { StartOrBusy(reply, kTaskInstallers, "", 0, kScanBusy); }

void HandleCDriveScan(const char*, NBridgeReply* reply, void*) { StartOrBusy(reply, kTaskCDriveScan, "", 0, kScanBusy); }

void HandleCDriveClean(const char* args, NBridgeReply* reply, void*) {
  StartOrBusy(reply, kTaskCDriveClean, args, 0, kTaskBusy);
}

// Installed applications, startup items and tweaks, toolbox.

// -1 when the key is missing; a boolean reads as 0 or 1, a number as itself.
i32 ArgTri(const char* args, const char* key) {
  // Asks twice with opposite defaults. A real boolean gives the same answer both times; a missing
  // key or a number gives false and then true, and falls through to the integer read. So true
  // gives 1, 2 gives 2 and a missing key gives -1.
  bool a = JsonGetBool(args, key, false);
  if (a == JsonGetBool(args, key, true)) return a ? 1 : 0;
  return static_cast<i32>(JsonArgInt(args, key, -1));
}

// The returned reference points into the key's buffer, so the caller must keep the key until the
// reference is no longer used and release it only then.
NAppRef AppRefOf(const char* args, NString* key) {
  *key = JsonArgString(args, "key");
  return NAppRef{StringData(key), ArgTri(args, "scope"), ArgTri(args, "wow64")};
}

void AppsBody(NString* out, const char*) {
  StringRelease(out);
  *out = ListApps();
}

void HandleApps(const char* args, NBridgeReply* reply, void*) { Async(reply, AppsBody, args); }

void HandleAppDetail(const char* args, NBridgeReply* reply, void*) {
  StartOrBusy(reply, kTaskAppDetail, args, 0, kScanBusy);
}

// Runs as a long task from the same argument text that HandleAppDetail received, so the arguments
// are parsed here and not in the handler.
NString AppDetailTask(const char* args) {
  NString key = StringNull();
  NAppRef ref = AppRefOf(args, &key);
  NString bundle = JsonArgString(args, "bundleId");
  NString name = JsonArgString(args, "name");
  NString publisher = JsonArgString(args, "publisher");
  NString location = JsonArgString(args, "location");
  // The page may send the folder as "location" or "path"; "path" is read only when "location" is
  // empty or missing.
  if (StringIsEmpty(&location)) {
    StringRelease(&location);
    location = JsonArgString(args, "path");
  }
  NString out = AppDetail(&ref, StringData(&bundle), StringData(&name), StringData(&publisher), StringData(&location));
  // Released together after AppDetail returns, because the reference and the other arguments are
  // pointers into these strings.
  NString* texts[] = {&key, &bundle, &name, &publisher, &location};
  for (NString* t : texts) StringRelease(t);
  return out;
}

void HandleAppUninstall(const char* args, NBridgeReply* reply, void*) {
  NString key = StringNull();
  NAppRef ref = AppRefOf(args, &key);
  // The call is made directly, without the task slot or Async, so the page's answer waits until
  // UninstallApp returns.
  NString out = UninstallApp(&ref);
  StringRelease(&key);
  AnswerText(reply, out);
}

void StartupBody(NString* out, const char*) {
  StringRelease(out);
  *out = ListStartupItems();
}

void HandleStartup(const char* args, NBridgeReply* reply, void*) { Async(reply, StartupBody, args); }

void HandleStartupToggle(const char* args, NBridgeReply* reply, void*) {
  NString name = JsonArgString(args, "name");
  NString location = JsonArgString(args, "location");
  i32 source = static_cast<i32>(JsonArgInt(args, "source", 0));
  // Both flags take true or a nonzero number, and a missing key reads as false, so a request
  // without "enable" asks for the item to be switched off.
  bool machine = ArgFlag(args, "machine", true);
  bool enable = ArgFlag(args, "enable", true);
  NString out = ToggleStartupItem(StringData(&name), StringData(&location), source, machine, enable);
  StringRelease(&name);
  StringRelease(&location);
  AnswerText(reply, out);
}

void HandleTweaks(const char*, NBridgeReply* reply, void*) { AnswerText(reply, ListTweaks()); }

void HandleTweakApply(const char* args, NBridgeReply* reply, void*) {
  NString id = JsonArgString(args, "id");
  NString out = ApplyTweak(StringData(&id), ArgFlag(args, "enable", true));
  StringRelease(&id);
  AnswerText(reply, out);
}

void FileLockersBody(NString* out, const char* args) {
  StringRelease(out);
  *out = FindFileLockers(args);
}

void NetConnectionsBody(NString* out, const char*) {
  StringRelease(out);
  *out = NetConnections();
}

void DeadLinksBody(NString* out, const char*) {
  StringRelease(out);
  *out = FindDeadLinks();
}

void FolderTreeBody(NString* out, const char* args) {
  StringRelease(out);
  *out = FolderTree(args);
}

// These four go through Async and not the task slot, so a running scan does not make them answer
// EBUSY.
void HandleFileLockers(const char* args, NBridgeReply* reply, void*) { Async(reply, FileLockersBody, args); }
void HandleNetConnections(const char* args, NBridgeReply* reply, void*) { Async(reply, NetConnectionsBody, args); }
void HandleDeadLinks(const char* args, NBridgeReply* reply, void*) { Async(reply, DeadLinksBody, args); }
void HandleFolderTree(const char* args, NBridgeReply* reply, void*) { Async(reply, FolderTreeBody, args); }

}  // namespace

// The methods in their fixed order. A method is listed once its backend exists; the numbers in the
// comments are the places of those still to come.
const AppMethod kAppMethods[] = {
    {"app.i18n", HandleI18n},
    {"app.setLang", HandleSetLang},
    {"app.info", HandleInfo},
    {"app.quit", HandleQuit},
    {"sys.openURL", HandleOpenUrl},
    {"zp.overview", HandleOverview},
    {"zp.sysProfile", HandleSysProfile},
    {"zp.volumes", HandleVolumes},
    {"zp.apps", HandleApps},
    {"zp.appDetail", HandleAppDetail},
    {"zp.appUninstall", HandleAppUninstall},
    {"zp.startup", HandleStartup},
    {"zp.startupToggle", HandleStartupToggle},
    {"zp.rules", HandleRules},
    {"zp.excludes", HandleExcludes},
    {"zp.excludeAdd", HandleExcludeAdd},
    {"zp.excludeRemove", HandleExcludeRemove},
    {"zp.cleanScan", HandleCleanScan},
    {"zp.spaceScan", HandleSpaceScan},
    {"zp.duplicateScan", HandleDuplicateScan},
    {"zp.devPurge", HandleDevPurge},
    {"zp.installers", HandleInstallers},
    {"zp.cdriveScan", HandleCDriveScan},
    {"zp.cdriveClean", HandleCDriveClean},
    {"zp.tweaks", HandleTweaks},
    {"zp.tweakApply", HandleTweakApply},
    {"zp.sysTool", HandleSysTool},
    {"zp.pickFolder", HandlePickFolder},
    {"zp.copyText", HandleCopyText},
    {"zp.fileLockers", HandleFileLockers},
    {"zp.netConnections", HandleNetConnections},
    {"zp.deadLinks", HandleDeadLinks},
    {"zp.memOptimize", HandleMemOptimize},
    {"zp.folderTree", HandleFolderTree},
    {"zp.exportReport", HandleExportReport},
    {"zp.adminStatus", HandleAdminStatus},
    {"zp.relaunchAdmin", HandleRelaunchAdmin},
    {"zp.checkUpdate", HandleAppCheckUpdate},
    {"zp.hwHealth", HandleHwHealth},
    {"zp.benchmark", HandleBenchmark},
    {"zp.trash", HandleTrash},
    {"zp.reveal", HandleReveal},
    {"zp.cancel", HandleCancel},
    {"zp.cleanExec", HandleCleanExec},
    {"zp.history", HandleHistory},
    {"zp.clearHistory", HandleClearHistory},
    {"zp.restore", HandleRestore},
    {"zp.purgeQuarantine", HandlePurgeQuarantine},
};

const i32 kAppMethodCount = i32(sizeof kAppMethods / sizeof kAppMethods[0]);

// Called by the long-task code with the kind, text and number given to StartOrBusy; the returned
// text belongs to the caller. The folder dialog and the application detail get no cancel flag, so
// a cancel request cannot stop them midway; the other kinds receive it together with the progress
// object.
NString RunAppTask(LongTaskState* task) {
  NTaskProgress progress = LongTaskProgressOf(task);
  switch (task->kind) {
    case kTaskCleanScan:
      return ZpCleanScanTask(task->args, &progress, &task->cancel);
    case kTaskCleanExec:
      return ZpCleanExecTask(task->args, &progress, &task->cancel);
    case kTaskPickFolder:
      return PickFolder(task->args);
    case kTaskBenchmark:
      return RunBenchmark(&progress, &task->cancel);
    case kTaskSpaceScan:
      return ZpSpaceScanTask(task->args, task->number, &progress, &task->cancel);
    case kTaskDuplicateScan:
      return ZpDuplicateScanTask(task->args, task->number, &progress, &task->cancel);
    case kTaskDevPurge:
      return ZpDevPurgeTask(task->args, &progress, &task->cancel);
    case kTaskInstallers:
      return ZpInstallersTask(&progress, &task->cancel);
    case kTaskCDriveScan:
      return CDriveScanTask(&progress, &task->cancel);
    case kTaskCDriveClean:
      return CDriveClean(task->args, &progress, &task->cancel);
    case kTaskAppDetail:
      return AppDetailTask(task->args);
    default:
      // An unknown kind ends with an empty text instead of an error.
      return StringNull();
  }
}

// The last parameter allows numbers and is not a default: a missing key is false in both modes.
// With numbers allowed, 1 and -1 both read as true and 0 as false.
bool ArgFlag(const char* args, const char* key, bool numbersAllowed) {
  NString text = JsonArgString(args, key);
  bool set = StringCompareCStr(&text, "true") == 0;
  StringRelease(&text);
  if (!set && numbersAllowed) set = JsonArgInt(args, key, 0) != 0;
  return set;
}

void RegisterAppMethods(NWebShell* shell, AppPlatform* platform) {
  // The platform and the task runner are set even when there is no shell, so tasks can be run
  // without a web view. The platform object must outlive all later calls, since only its pointer
  // is kept.
  g_platform = platform;
  SetLongTaskRunner(RunAppTask);
  if (!shell) return;
  // The user pointer is null for all methods; the handlers ignore it and reach shared state
  // through g_platform.
  for (i32 i = 0; i < kAppMethodCount; ++i) shell->RegisterMethod(kAppMethods[i].name, kAppMethods[i].handler, nullptr);
}
