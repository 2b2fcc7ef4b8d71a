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
#include "VerifiedWalk.h"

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

void ExecFolderDone(NVerifiedFolder* folder, void* user) {
  RuleActFolderDone(&static_cast<ExecVisitState*>(user)->act, folder);
}

// A sub-folder that was not what its listing showed by the time it was entered (a link now, gone
// elsewhere, held by another program), or one that could not be listed whole.
void ExecRefused(const NString*, NFileActResult why, void* user) {
  CountActResult(static_cast<ExecVisitState*>(user)->result, why);
}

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
  return QuarantineRunId("t", sequence);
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

NDeleteClass DeleteFileClassified(const char* path) {
  NString parent = PathDirName(path);
  NVerifiedFolder folder;
  VerifiedFolderInit(&folder);
  NFileActResult a = StringLength(&parent) > 0 && VerifiedFolderOpen(&folder, StringData(&parent))
                         ? VerifiedDelete(&folder, path, kFileActFile, nullptr)
                         : kFileActOther;
  VerifiedFolderRelease(&folder);
  StringRelease(&parent);
  return a == kFileActOk       ? kDeleteDone
         : a == kFileActLocked ? kDeleteLocked
         : a == kFileActDenied ? kDeleteDenied
                               : kDeleteFailed;
}

bool CleanExecVisit(const NVerifiedWalkEntry* entry, void* user) {
  ExecVisitState* s = static_cast<ExecVisitState*>(user);
  if (TaskCancelled(s->cancel)) {
    s->result->cancelled = 1;
    return false;
  }
  if ((++s->visits % 64) == 0 && NowMonotonicMs() > s->deadline) {
    s->overBudget = true;
    return false;
  }
  const NFileAtEntry* e = entry->listed;
  // Links to folders are passed over like folders; so are cloud placeholders.
  if (ListedIsFolder(e) || ListedIsPlaceholder(e)) return true;
  const char* path = StringData(entry->path);
  if (ExcludeSetHasPath(s->excludes, path) || IsOwnPath(s->own, path)) return true;
  i64 modified = ListedModified(e);
  if (s->tempRule && (modified <= 0 || modified > s->tempCutoff)) return true;
  if (s->thumbRule && !IsThumbCacheFile(e->name)) return true;
  u64 allocated = ListedAllocated(e);
  s->result->candidate += allocated;
  const CleanRule* r = s->rule;
  bool direct = (r->recover == 0 && r->risk == 0) || (r->recover == 3 && r->risk != 2);
  RuleActOnEntry(&s->act, entry, e->size, allocated, !direct);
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
    // The folder is opened from its volume's root, no link anywhere on the way: the one the gate judged.
    // A missing one has nothing to clean.
    NVerifiedFolder verified;
    VerifiedFolderInit(&verified);
    NFileActResult opened = VerifiedFolderOpenPath(&verified, StringData(&folder));
    if (opened != kFileActOk) {
      if (opened != kFileActGone) CountActResult(&result, opened);
      StringRelease(&folder);
      continue;
    }
    ExecVisitState s = {};
    s.rule = r;
    s.result = &result;
    s.cancel = cancel;
    s.progress = progress;
    s.excludes = &excludes;
    s.own = &own;
    s.deadline = NowMonotonicMs() + kRuleBudgetMs;
    s.tempRule = IsTempRule(r->id);
    s.thumbRule = IsThumbnailRule(r->id);
    s.tempCutoff = NowUnixSeconds() - kTempMinAgeSeconds;
    RuleActInit(&s.act, &result, progress, StringData(&task), s.tempRule ? s.tempCutoff : 0);
    const NVerifiedWalkOps ops = {CleanExecVisit, ExecFolderDone, ExecRefused};
    VerifiedWalk(&verified, r->maxDepth, &ops, &s);
    RuleActRelease(&s.act);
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
