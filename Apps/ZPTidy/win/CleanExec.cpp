#include "CleanExec.h"

#include <string.h>

#include "AppText.h"
#include "CleanPass.h"
#include "CleanRules.h"
#include "DriveInfo.h"
#include "EnvExpand.h"
#include "ExcludeList.h"
#include "Exclusions.h"
#include "JsonArgs.h"
#include "NClasses/NClock.h"
#include "NClasses/NPath.h"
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
  NRuleFilter filter;
  u64 deadline;
  u32 visits;
  bool overBudget;
};

void ExecFolderDone(NVerifiedFolder* folder, void* user) {
  RuleActFolderDone(&static_cast<ExecVisitState*>(user)->act, folder);
}

// A sub-folder that was not what its listing showed by the time it was entered (a link now, gone
// elsewhere, held by another program), or one that could not be listed whole.
void ExecRefused(const NString*, NFileActResult why, void* user) {
  CountActResult(static_cast<ExecVisitState*>(user)->result, why);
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
  if (!RuleFilterTakes(&s->filter, StringData(entry->path), e->name, ListedModified(e))) return true;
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
  // The volume freed is told by its free space before and after; the Windows folder's volume stays
  // where it is for the pass, so its root is found once.
  NString systemRoot = SystemDriveRoot();
  u64 freeBefore = FreeBytesOfRoot(StringData(&systemRoot));
  NCleanPass pass;
  CleanPassBegin(&pass, progress);
  const CleanRule* rules = pass.rules;
  i32 selected = 0;
  for (i32 i = 0; i < pass.count; ++i)
    if (IsRuleSelected(ids, rules[i].id)) ++selected;
  i32 begun = 0;
  for (i32 i = 0; i < pass.count; ++i) {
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
    if (ExcludeSetHasRule(&pass.excludes, r->id)) continue;
    NString folder = ExpandPathTemplate(r->pathTemplate);
    if (StringLength(&folder) == 0 || !CheckCleanTarget(StringData(&folder), nullptr)) {
      result.failOther++;
      StringRelease(&folder);
      continue;
    }
    if (ExcludeSetHasPath(&pass.excludes, StringData(&folder))) {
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
    RuleFilterInit(&s.filter, &pass, r);
    s.deadline = NowMonotonicMs() + kRuleBudgetMs;
    RuleActInit(&s.act, &result, progress, StringData(&task), s.filter.tempRule ? s.filter.tempCutoff : 0);
    const NVerifiedWalkOps ops = {CleanExecVisit, ExecFolderDone, ExecRefused};
    VerifiedWalk(&verified, r->maxDepth, &ops, &s);
    RuleActRelease(&s.act);
    // A rule cut short by its budget is not fully cleaned: it counts as one failure.
    if (s.overBudget) result.failOther++;
    VerifiedFolderRelease(&verified);
    StringRelease(&folder);
  }
  CleanPassEnd(&pass);
  if (TaskCancelled(cancel)) result.cancelled = 1;
  ProgressSetState(progress, result.cancelled ? 3 : 2, 100);
  u64 freeAfter = FreeBytesOfRoot(StringData(&systemRoot));
  StringRelease(&systemRoot);
  result.volumeFreed = freeAfter > freeBefore ? freeAfter - freeBefore : 0;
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
