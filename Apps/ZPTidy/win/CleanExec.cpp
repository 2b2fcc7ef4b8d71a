#include "CleanExec.h"

#include <string.h>

#include "AppText.h"
#include "CleanRules.h"
#include "DriveInfo.h"
#include "EnvExpand.h"
#include "ExcludeList.h"
#include "Exclusions.h"
#include "JsonArgs.h"
#include "NClasses/NClock.h"
#include "NClasses/NPath.h"
#include "OwnFolders.h"
#include "PathCompare.h"
#include "Quarantine.h"
#include "RuleAct.h"
#include "SafetyGate.h"
#include "VerifiedFile.h"

const char kCleanHistoryTitle[] = "清理";
const char kNoRuleSelected[] = "没有勾选任何规则";

namespace {
constexpr u64 kRuleBudgetMs = 8000;
i32 gTaskSequence = 0;

struct ExecVisitState {
  const CleanRule* rule;
  CleanTaskResult* result;
  const volatile i32* cancel;
  NTaskProgress* progress;
  const char* folder;
  NRuleAct act;
  const NExcludeSet* excludes;
  const NOwnFolders* own;
  u64 deadline;
  u32 visits;
  bool overBudget;
  bool tempRule;
  bool thumbRule;
  i64 tempCutoff;
};

u64 FreeOnSystemVolume() {
  NString root = SystemDriveRoot();
  NDriveInfo info = {};
  bool ok = VolumeInfoForPath(StringData(&root), &info);
  StringRelease(&root);
  return ok ? info.freeToCaller : 0;
}

const char* Tr(const char* text) { return text && *text ? AppTranslate(text) : ""; }
}  // namespace

NString MakeCleanTaskId() {
  i32 sequence = __atomic_fetch_add(&gTaskSequence, 1, __ATOMIC_RELAXED);
  if (sequence < 0) sequence = -(sequence + 1);
  NString id = StringNull();
  StringFormat(&id, "t%lld_%03d", static_cast<long long>(NowUnixSeconds()), sequence % 1000);
  return id;
}

bool IsRuleSelected(const char* ids, const char* id) {
  if (!ids || !id || !*id) return false;
  size_t n = strlen(id);
  const char* p = ids;
  while ((p = strstr(p, id)) != nullptr) {
    bool before = p == ids || p[-1] == ',';
    bool after = p[n] == 0 || p[n] == ',';
    if (before && after) return true;
    ++p;
  }
  return false;
}

i32 ProbePathKind(const char* path) { return ProbeEntryKind(path); }

i32 DeleteFileClassified(const char* path) {
  NString parent = PathDirName(path);
  NString cut = StringNull();
  TrimTrailingSeparators(StringData(&parent), &cut);
  NVerifiedFolder folder;
  VerifiedFolderInit(&folder);
  NFileActResult a = VerifiedFolderOpen(&folder, StringData(&cut)) ? VerifiedDelete(&folder, path, kFileActFile, nullptr)
                                                                     : kFileActOther;
  VerifiedFolderRelease(&folder);
  StringRelease(&parent);
  StringRelease(&cut);
  return a == kFileActOk ? 0 : a == kFileActLocked ? 1 : a == kFileActDenied ? 2 : 3;
}

bool RecheckTargetPath(const NWalkEntry* entry, const char* folder, CleanTaskResult* result) {
  switch (ProbePathKind(StringData(&entry->path))) {
    case 1: result->failGone++; return false;
    case 2: result->failChanged++; return false;
    case 3: result->failOther++; return false;
    default: break;
  }
  if (!FoldersOnTheWayArePlain(folder, StringData(&entry->path))) {
    result->failChanged++;
    return false;
  }
  return true;
}

bool CleanExecVisit(const NWalkEntry* entry, void* user) {
  ExecVisitState* s = static_cast<ExecVisitState*>(user);
  if (TaskCancelled(s->cancel)) {
    s->result->cancelled = 1;
    return false;
  }
  if ((++s->visits % 64) == 0 && NowMonotonicMs() > s->deadline) {
    s->overBudget = true;
    return false;
  }
  if (entry->isDirectory || entry->isPlaceholder) return true;
  const char* path = StringData(&entry->path);
  if (ExcludeSetHasPath(s->excludes, path) || IsOwnPath(s->own, path)) return true;
  if (s->tempRule && (entry->modified <= 0 || entry->modified > s->tempCutoff)) return true;
  if (s->thumbRule && !IsThumbCacheFile(StringData(&entry->name))) return true;
  s->result->candidate += entry->allocated;
  if (!RecheckTargetPath(entry, s->folder, s->result)) return true;
  const CleanRule* r = s->rule;
  bool direct = (r->recover == 0 && r->risk == 0) || (r->recover == 3 && r->risk != 2);
  RuleActOnFile(&s->act, path, entry->size, entry->allocated, !direct);
  return true;
}

CleanTaskResult CleanExecute(const char* ids, const volatile i32* cancel, NTaskProgress* progress) {
  CleanTaskResult result;
  memset(&result, 0, sizeof(result));
  NString task = MakeCleanTaskId();
  SetTaskName(&result, StringData(&task));
  ProgressBegin(progress);
  u64 freeBefore = FreeOnSystemVolume();
  i32 count = 0;
  const CleanRule* rules = GetRuleTable(&count);
  i32 selected = 0;
  for (i32 i = 0; i < count; ++i)
    if (IsRuleSelected(ids, rules[i].id)) ++selected;
  NExcludeSet excludes;
  ExcludeSetInit(&excludes);
  ExcludeSetLoad(&excludes);
  NOwnFolders own;
  OwnFoldersLoad(&own);
  NGateBatch batch;
  GateBatchBegin(&batch);
  i32 begun = 0;
  for (i32 i = 0; i < count; ++i) {
    if (TaskCancelled(cancel)) {
      result.cancelled = 1;
      break;
    }
    const CleanRule* r = &rules[i];
    if (!IsRuleSelected(ids, r->id)) continue;
    ProgressSetState(progress, 1, begun * 100 / (selected > 0 ? selected : 1));
    ProgressSetCurrent(progress, Tr(r->display));
    ++begun;
    if (r->risk == 2) {
      result.failOther++;
      continue;
    }
    if (ExcludeSetHasRule(&excludes, r->id)) continue;
    NString folder = ExpandPathTemplate(r->pathTemplate);
    if (StringLength(&folder) == 0 || !CheckCleanTarget(StringData(&folder), nullptr)) {
      result.failOther++;
      StringRelease(&folder);
      continue;
    }
    if (ExcludeSetHasPath(&excludes, StringData(&folder))) {
      StringRelease(&folder);
      continue;
    }
    NVerifiedFolder verified;
    VerifiedFolderInit(&verified);
    bool opened = VerifiedFolderOpen(&verified, StringData(&folder));
    ExecVisitState s = {};
    s.rule = r;
    s.result = &result;
    s.cancel = cancel;
    s.progress = progress;
    s.folder = StringData(&folder);
    s.act = {&result, progress, opened ? &verified : nullptr, StringData(&task), 0};
    s.excludes = &excludes;
    s.own = &own;
    s.deadline = NowMonotonicMs() + kRuleBudgetMs;
    s.tempRule = IsTempRule(r->id);
    s.thumbRule = IsThumbnailRule(r->id);
    s.tempCutoff = NowUnixSeconds() - kTempMinAgeSeconds;
    if (s.tempRule) s.act.modifiedBefore = s.tempCutoff;
    WalkTreeLimited(StringData(&folder), r->maxDepth, CleanExecVisit, &s, nullptr);
    // A rule cut short by its budget is not fully cleaned: it counts as one failure.
    if (s.overBudget) result.failOther++;
    VerifiedFolderRelease(&verified);
    StringRelease(&folder);
  }
  GateBatchEnd(&batch);
  if (TaskCancelled(cancel)) result.cancelled = 1;
  ProgressSetState(progress, result.cancelled ? 3 : 2, 100);
  u64 freeAfter = FreeOnSystemVolume();
  result.volumeFreed = freeAfter > freeBefore ? freeAfter - freeBefore : 0;
  OwnFoldersRelease(&own);
  ExcludeSetRelease(&excludes);
  StringRelease(&task);
  return result;
}

bool ZpCleanExecCheck(const char* args, NAppError* error) {
  NString ids = JsonArgString(args, "ids");
  bool ok = StringLength(&ids) > 0;
  StringRelease(&ids);
  if (!ok && error) *error = {"ENOSEL", kNoRuleSelected, true};
  return ok;
}

NString ZpCleanExecTask(const char* args, NTaskProgress* progress, const volatile i32* cancel) {
  NString ids = JsonArgString(args, "ids");
  CleanTaskResult result = CleanExecute(StringData(&ids), cancel, progress);
  StringRelease(&ids);
  AppendHistory(&result, AppTranslate(kCleanHistoryTitle));
  return TaskResultJson(&result);
}
