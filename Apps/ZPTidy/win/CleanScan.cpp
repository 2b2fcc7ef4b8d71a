/*
 * Produces the two JSON replies that describe the cleaning rules without deleting anything.
 * ListRules resolves and judges each rule's folder but does not walk it. CleanScan walks the
 * folders that pass the checks, adds up the files that RuleFilterTakes accepts, the same filter
 * CleanExecute uses, and reports one group per rule plus totals by risk. Each walk has its own
 * ScanVisitState, through which CleanScanVisit hands back bytes, files and whether time ran out.
 * Cancelling ends the scan early, but the reply is still complete JSON.
 */
#include "CleanScan.h"

#include "AppText.h"
#include "CleanPass.h"
#include "EnvExpand.h"
#include "ExcludeList.h"
#include "Exclusions.h"
#include "FolderRefusal.h"
#include "NClasses/NClock.h"
#include "ReplyAppend.h"
#include "SafetyGate.h"

const char kExcludedWhy[] = "已在排除项白名单中";

namespace {
// Per rule, not for the whole scan, so one huge folder cannot use up the time of the rules after
// it.
constexpr u64 kRuleBudgetMs = 8000;

// Zeroed afresh for each rule, so a rule that is never walked reports 0 bytes and 0 files.
struct ScanVisitState {
  NRuleFilter filter;
  NTaskProgress* progress;
  const volatile i32* cancel;
  u64 deadline;
  u64 bytes;
  u64 files;
  u32 visits;
  bool partial;
};

// A rule excluded by id counts as excluded even when its folder could not be resolved.
bool RuleExcluded(const NExcludeSet* set, const CleanRule* rule, const NString* folder) {
  return ExcludeSetHasRule(set, rule->id) || (StringLength(folder) > 0 && ExcludeSetHasPath(set, StringData(folder)));
}

const char* Tr(const char* text) { return text && *text ? AppTranslate(text) : ""; }
}  // namespace

// Returning false ends the walk, true goes on to the next entry, also for entries that are not
// counted.
bool CleanScanVisit(const NWalkEntry* entry, void* user) {
  ScanVisitState* s = static_cast<ScanVisitState*>(user);
  if (TaskCancelled(s->cancel)) return false;
  // The clock is read only on every 512th visit to keep the walk cheap; a folder with fewer
  // entries is never cut short. What was counted before the deadline stays in the result.
  if ((++s->visits % 512) == 0 && NowMonotonicMs() > s->deadline) {
    s->partial = true;
    return false;
  }
  CountScanPumpVisit();
  if (entry->isDirectory || entry->isPlaceholder) return true;
  if (!RuleFilterTakes(&s->filter, StringData(&entry->path), StringData(&entry->name), entry->modified)) return true;
  // Adds the space allocated on disk, not the file's length, since this is what deleting would
  // free.
  s->bytes += entry->allocated;
  s->files += 1;
  ProgressAdd(s->progress, entry->allocated, 1);
  return true;
}

NString ListRules() {
  i32 count = 0;
  const CleanRule* rules = GetRuleTable(&count);
  NGateBatch batch;
  GateBatchBegin(&batch);
  NExcludeSet excludes;
  ExcludeSetInit(&excludes);
  ExcludeSetLoad(&excludes);
  NString out = StringFromCStr("{\"rules\":[");
  for (i32 i = 0; i < count; ++i) {
    const CleanRule* r = &rules[i];
    NString folder = StringNull();
    const char* why = RuleFolderOf(r->pathTemplate, &folder);
    // The gate is asked only when the template resolved without a refusal, so an earlier reason in
    // why is not overwritten.
    bool safe = !why && StringLength(&folder) > 0 && CheckCleanTarget(StringData(&folder), &why);
    bool excluded = RuleExcluded(&excludes, r, &folder);
    AppendJsonText(&out, i > 0 ? ",{\"id\":" : "{\"id\":", r->id);
    AppendJsonText(&out, ",\"category\":", Tr(r->category));
    AppendJsonText(&out, ",\"display\":", Tr(r->display));
    AppendJsonText(&out, ",\"template\":", r->pathTemplate ? r->pathTemplate : "");
    AppendJsonText(&out, ",\"resolved\":", StringData(&folder));
    AppendJsonText(&out, ",\"reason\":", Tr(r->reason));
    AppendJsonText(&out, ",\"impact\":", Tr(r->impact));
    AppendJsonInt(&out, ",\"risk\":", r->risk);
    AppendJsonBool(&out, ",\"safe\":", safe);
    AppendJsonBool(&out, ",\"excluded\":", excluded);
    // A rule judged safe sends an empty reason, as does one whose folder is empty without a stated
    // refusal.
    AppendJsonText(&out, ",\"why\":", safe || !why ? "" : Tr(why));
    StringAppendChar(&out, '}');
    StringRelease(&folder);
  }
  AppendJsonInt(&out, "],\"count\":", count);
  StringAppendChar(&out, '}');
  GateBatchEnd(&batch);
  ExcludeSetRelease(&excludes);
  return out;
}

NString CleanScan(NTaskProgress* progress, const volatile i32* cancel) {
  NCleanPass pass;
  CleanPassBegin(&pass, progress);
  const i32 count = pass.count;
  const CleanRule* rules = pass.rules;
  // Indexed by risk: 0 green, 1 yellow, 2 red.
  u64 totals[3] = {0, 0, 0};
  NString out = StringFromCStr("{\"groups\":[");
  i32 groups = 0;
  // Rules not reached before a cancel are missing from groups and from the totals.
  for (i32 i = 0; i < count && !TaskCancelled(cancel); ++i) {
    const CleanRule* r = &rules[i];
    NString folder = StringNull();
    const char* refused = RuleFolderOf(r->pathTemplate, &folder);
    const char* status = "ok";
    const char* why = "";
    ScanVisitState s = {};
    // The order of these tests decides the status: exclusion comes before an unresolved folder,
    // and that before a refusal.
    if (RuleExcluded(&pass.excludes, r, &folder)) {
      status = "excluded";
      why = kExcludedWhy;
    } else if (StringLength(&folder) == 0) {
      status = "novar";
    } else if (refused) {
      status = "unsafe";
      why = refused;
    } else if (!CheckCleanTarget(StringData(&folder), &why)) {
      status = "unsafe";
    } else {
      // Progress follows the position in the table, not the amount of data: with 37 rules, i = 18
      // gives 1800 / 37 = 48. It stays below 100 until the end.
      ProgressSetState(progress, 1, i * 100 / count);
      ProgressSetCurrent(progress, Tr(r->display));
      CallScanPump();
      RuleFilterInit(&s.filter, &pass, r);
      s.progress = progress;
      s.cancel = cancel;
      s.deadline = NowMonotonicMs() + kRuleBudgetMs;
      NWalkStats stats;
      bool walked = WalkTreeLimited(StringData(&folder), r->maxDepth, CleanScanVisit, &s, &stats);
      // Running out of time is tested first, because it also ends the walk early and would
      // otherwise be reported as something else.
      if (s.partial) {
        status = "partial";
      } else if (stats.errors > 0 && s.bytes == 0) {
        // Errors give this status only when nothing was counted; a folder that was partly readable
        // keeps its bytes and is judged by the next line.
        status = "denied";
      } else {
        status = walked ? "ok" : TaskCancelled(cancel) ? "cancelled" : "missing";
      }
    }
    // The range test protects the array index: a replacement table may hold other risk values, and
    // such a rule is listed but not totalled.
    if (r->risk >= 0 && r->risk <= 2) totals[r->risk] += s.bytes;
    AppendJsonText(&out, groups++ > 0 ? ",{\"id\":" : "{\"id\":", r->id);
    AppendJsonText(&out, ",\"category\":", Tr(r->category));
    AppendJsonText(&out, ",\"display\":", Tr(r->display));
    AppendJsonText(&out, ",\"path\":", StringData(&folder));
    AppendJsonText(&out, ",\"reason\":", Tr(r->reason));
    AppendJsonText(&out, ",\"impact\":", Tr(r->impact));
    AppendJsonInt(&out, ",\"risk\":", r->risk);
    AppendJsonInt(&out, ",\"recover\":", r->recover);
    AppendJsonU64(&out, ",\"bytes\":", s.bytes);
    AppendJsonU64(&out, ",\"files\":", s.files);
    AppendJsonSizeText(&out, ",\"sizeText\":", s.bytes);
    AppendJsonText(&out, ",\"status\":", status);
    AppendJsonText(&out, ",\"why\":", Tr(why));
    StringAppendChar(&out, '}');
    StringRelease(&folder);
  }
  // Read once, so the final progress state and the reply's cancelled field agree.
  bool cancelled = TaskCancelled(cancel);
  ProgressSetState(progress, cancelled ? 3 : 2, 100);
  AppendJsonU64(&out, "],\"totalGreen\":", totals[0]);
  AppendJsonU64(&out, ",\"totalYellow\":", totals[1]);
  AppendJsonU64(&out, ",\"totalRed\":", totals[2]);
  AppendJsonSizeText(&out, ",\"totalGreenText\":", totals[0]);
  AppendJsonSizeText(&out, ",\"totalYellowText\":", totals[1]);
  AppendJsonSizeText(&out, ",\"totalRedText\":", totals[2]);
  AppendJsonBool(&out, ",\"cancelled\":", cancelled);
  StringAppendChar(&out, '}');
  CleanPassEnd(&pass);
  return out;
}

// Neither entry point reads the request's arguments: the whole table is covered.
NString ZpRulesReply(const char*) { return ListRules(); }

NString ZpCleanScanTask(const char*, NTaskProgress* progress, const volatile i32* cancel) {
  return CleanScan(progress, cancel);
}
