/*
 * Measures what a fixed table of rules could free on the system drive, and cleans the rules the
 * caller selected. Both ways split a rule's paths, expand them, and walk each folder with a
 * visitor that applies the same suffix, exclusion, own-folder and age filters. The scan only adds
 * up sizes and writes one JSON item per rule. The clean passes matching files to the RuleAct
 * functions and collects its counts in one CleanTaskResult shared by all selected rules. A cancel
 * flag and time budgets can end either walk early.
 */
#include "CDriveCleanup.h"

#include <string.h>

#include "AppText.h"
#include "CDriveProbe.h"
#include "CleanExec.h"
#include "CleanRules.h"
#include "DriveInfo.h"
#include "EnvExpand.h"
#include "Exclusions.h"
#include "JsonScan.h"
#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NClasses/NPath.h"
#include "PathCompare.h"
#include "OwnFolders.h"
#include "Quarantine.h"
#include "RuleAct.h"
#include "ReplyAppend.h"
#include "SafetyGate.h"
#include "VerifiedFile.h"
#include "VerifiedWalk.h"

namespace {
// One measuring budget covers all paths of a rule, while the cleaning budget below starts anew for
// each folder.
constexpr u64 kMeasureBudgetMs = 900;
constexpr u64 kCleanBudgetMs = 8000;
constexpr i32 kMaxSelectedIds = 64;
i32 gCDriveTaskSequence = 0;

// The state of one folder's walk. It owns largestPath, which MeasureFolder releases; the other
// pointers are borrowed and must outlive the walk.
struct MeasureState {
  const CDriveRule* rule;
  const NExcludeSet* excludes;
  const NOwnFolders* own;
  NTaskProgress* progress;
  const volatile i32* cancel;
  u64 bytes;
  u64 files;
  NString largestPath;
  u64 largestSize;
  u64 deadline;
  u32 visits;
  bool timedOut;
  bool tempRule;
  i64 tempCutoff;
};

// Set up once per rule and copied for each folder, so act, deadline and visits belong to the copy,
// while result points to the run's single set of counters.
struct CleanState {
  const CDriveRule* rule;
  CleanTaskResult* result;
  const NExcludeSet* excludes;
  const NOwnFolders* own;
  NTaskProgress* progress;
  const volatile i32* cancel;
  const char* task;
  NRuleAct act;
  u64 deadline;
  u32 visits;
  bool tempRule;
  i64 tempCutoff;
};

const char* Tr(const char* text) { return text && *text ? AppTranslate(text) : ""; }

// A file's size for the totals: its allocated size, or its length when nothing is allocated.
u64 EntrySize(const NWalkEntry* e) { return e->allocated ? e->allocated : e->size; }

// Applies to temporary-file rules only. A time of 0 or less counts as too young, so a file of
// unknown age is left alone. With a cutoff of 1000, a file modified at 1000 passes and one at 1001
// does not.
bool TooYoung(bool tempRule, i64 modified, i64 cutoff) { return tempRule && (modified <= 0 || modified > cutoff); }

void ReadVolume(NDriveInfo* info, bool* known) {
  NString root = SystemDriveRoot();
  *known = VolumeInfoForPath(StringData(&root), info);
  if (!*known) {
    memset(info, 0, sizeof(*info));
    memcpy(info->root, "C:\\", 4);
  }
  StringRelease(&root);
}

u64 FreeOnWindowsVolume() {
  NDriveInfo info;
  bool known = false;
  ReadVolume(&info, &known);
  return known ? info.freeToCaller : 0;
}

void AppendVolumeObject(NString* out) {
  NDriveInfo v;
  bool known = false;
  ReadVolume(&v, &known);
  u64 total = known ? v.total : 0, free = known ? v.freeToCaller : 0;
  // Guards the unsigned subtraction: free space at or above the total gives 0 used, not a huge
  // number.
  u64 used = free < total ? total - free : 0;
  AppendJsonText(out, "\"volume\":{\"root\":", v.root);
  AppendJsonText(out, ",\"label\":", v.label);
  AppendJsonText(out, ",\"fs\":", v.fsName);
  AppendJsonU64(out, ",\"total\":", total);
  AppendJsonU64(out, ",\"used\":", used);
  AppendJsonU64(out, ",\"free\":", free);
  AppendJsonSizeText(out, ",\"totalText\":", total);
  AppendJsonSizeText(out, ",\"usedText\":", used);
  AppendJsonSizeText(out, ",\"freeText\":", free);
  // Both percentages round down, so they need not add up to 100: a total of 3 with 1 used gives 33
  // and 66.
  AppendJsonU64(out, ",\"usedPercent\":", total ? used * 100 / total : 0);
  AppendJsonU64(out, ",\"freePercent\":", total ? free * 100 / total : 0);
  StringAppendChar(out, '}');
}

// The first item is written without a leading comma, so the caller can append items one after
// another inside the array.
void AppendItem(NString* out, const CDriveRule* r, const NCDriveMeasure* m, bool first) {
  AppendJsonText(out, first ? "{\"id\":" : ",{\"id\":", r->id);
  AppendJsonText(out, ",\"sectionId\":", r->sectionId);
  AppendJsonText(out, ",\"sectionTitle\":", Tr(r->sectionTitle));
  AppendJsonText(out, ",\"title\":", Tr(r->title));
  AppendJsonText(out, ",\"path\":", StringData(&m->pathText));
  AppendJsonText(out, ",\"locatePath\":", StringData(&m->locatePath));
  AppendJsonText(out, ",\"reason\":", Tr(r->reason));
  AppendJsonText(out, ",\"impact\":", Tr(r->impact));
  AppendJsonText(out, ",\"actionBadge\":", Tr(CDriveActionBadge(r->actionKind)));
  AppendJsonInt(out, ",\"risk\":", r->risk);
  AppendJsonInt(out, ",\"actionKind\":", r->actionKind);
  AppendJsonU64(out, ",\"bytes\":", m->bytes);
  AppendJsonU64(out, ",\"files\":", m->files);
  AppendJsonSizeText(out, ",\"sizeText\":", m->bytes);
  AppendJsonText(out, ",\"status\":", m->status);
  StringAppendChar(out, '}');
}

void MeasureRecycleBin(const CDriveRule* r, NTaskProgress* progress, NCDriveMeasure* out) {
  NString expanded = ExpandEnvUtf8(r->paths);
  StringRelease(&out->pathText);
  out->pathText = StringLength(&expanded) > 0 ? expanded : StringFromCStr("C:\\$Recycle.Bin");
  // A non-empty text has been handed to out->pathText, which now owns it. Only the empty one is
  // released here; releasing both would free the same text twice.
  if (StringLength(&expanded) == 0) StringRelease(&expanded);
  out->locatePath = StringCopy(&out->pathText);
  QueryRecycleBin("C:\\", &out->bytes, &out->files);
  ProgressAdd(progress, out->bytes, out->files);
}

// Walks one existing rule folder; returns whether its walk ran out of time.
bool MeasureFolder(const CDriveRule* r, const NExcludeSet* excludes, NTaskProgress* progress,
                   const volatile i32* cancel, const NString* folder, u64 deadline, NCDriveMeasure* out, u64* best) {
  MeasureState s = {};
  NOwnFolders own;
  OwnFoldersLoad(&own);
  s.rule = r;
  s.excludes = excludes;
  s.own = &own;
  s.progress = progress;
  s.cancel = cancel;
  s.largestPath = StringNull();
  s.deadline = deadline;
  s.tempRule = IsCDriveTempRule(r->id);
  s.tempCutoff = NowUnixSeconds() - kTempMinAgeSeconds;
  WalkTreeLimited(StringData(folder), r->maxDepth, CDriveMeasureVisit, &s, nullptr);
  OwnFoldersRelease(&own);
  out->bytes += s.bytes;
  out->files += s.files;
  // Picks the path to locate. A rule with a suffix offers its largest matching file, a rule
  // without one the folder with the largest total. Folders of 5, 9 and 3 MB leave the second
  // chosen. The test is >= so that an empty folder can still be chosen while best is 0, and the
  // later of two equals wins.
  if (r->suffix && StringLength(&s.largestPath) > 0) {
    if (s.largestSize >= *best) {
      StringRelease(&out->locatePath);
      out->locatePath = StringCopy(&s.largestPath);
      *best = s.largestSize;
    }
  } else if (s.bytes >= *best) {
    StringRelease(&out->locatePath);
    out->locatePath = StringCopy(folder);
    *best = s.bytes;
  }
  StringRelease(&s.largestPath);
  return s.timedOut;
}

void CleanFolderDone(NVerifiedFolder* folder, void* user) {
  RuleActFolderDone(&static_cast<CleanState*>(user)->act, folder);
}

// A refusal during the walk is added to the run's counters under its reason, and nothing else is
// done about it here.
void CleanRefused(const NString*, NFileActResult why, void* user) {
  CountActResult(static_cast<CleanState*>(user)->result, why);
}

void CleanFolder(const CDriveRule* r, CleanState* base, const char* folder) {
  // The folder (judged by the gate already) is opened from its volume's root: a link in a rule's place,
  // or on the way to it, is never followed.
  NVerifiedFolder verified;
  VerifiedFolderInit(&verified);
  NFileActResult opened = VerifiedFolderOpenPath(&verified, folder);
  if (opened != kFileActOk) {
    // A folder that vanished since the lookup leaves nothing to clean, so it is not counted as a
    // failure.
    if (opened != kFileActGone) CountActResult(base->result, opened);
    return;
  }
  // The copy gets its own act state and deadline, so base stays usable for the rule's next path.
  // Counts still reach the shared result through the pointer.
  CleanState s = *base;
  RuleActInit(&s.act, s.result, s.progress, s.task, s.tempRule ? s.tempCutoff : 0);
  // Each folder has its own 8 seconds, so a rule with three large folders may take about 24.
  s.deadline = NowMonotonicMs() + kCleanBudgetMs;
  const NVerifiedWalkOps ops = {CDriveCleanVisit, CleanFolderDone, CleanRefused};
  VerifiedWalk(&verified, r->maxDepth, &ops, &s);
  RuleActRelease(&s.act);
  VerifiedFolderRelease(&verified);
}

// A rule path that names one file: the same filters as the files of a folder, then the same acts, on
// the file as its folder's listing shows it.
void CleanSingleFile(const CDriveRule* r, CleanState* s, const char* path, const NPathLookup* found) {
  const char* slash = strrchr(path, '\\');
  const char* name = slash ? slash + 1 : path;
  if (!NameHasSuffix(name, r->suffix) || ExcludeSetHasPath(s->excludes, path) || IsOwnPath(s->own, path)) return;
  NString parent = PathDirName(path);
  NVerifiedFolder folder;
  VerifiedFolderInit(&folder);
  NFileAtEntry listed;
  NString spelt = StringNull();
  NFileActResult at = VerifiedFolderOpenPath(&folder, StringData(&parent));
  // listed is filled only by a successful find, which is why each later use of it first checks at.
  if (at == kFileActOk) at = VerifiedFind(&folder, name, &listed, &spelt);
  // A temporary file must be old enough by what its folder's listing says now.
  bool young = s->tempRule && (at != kFileActOk || TooYoung(true, ListedModified(&listed), s->tempCutoff));
  // For a temporary rule, a file whose listing can't be read counts as young and is passed over
  // without a count. For other rules the same failure is counted by its reason below.
  if (!young) {
    s->result->candidate += found->size;
    if (at == kFileActOk) {
      RuleActInit(&s->act, s->result, s->progress, s->task, s->tempRule ? s->tempCutoff : 0);
      // listed.size is the length the listing shows now; found->size is the amount already added
      // to candidate.
      RuleActOnListed(&s->act, &folder, &listed, path, listed.size, found->size, r->actionKind == 1);
      RuleActRelease(&s->act);
    } else {
      CountActResult(s->result, at);
    }
  }
  StringRelease(&spelt);
  VerifiedFolderRelease(&folder);
  StringRelease(&parent);
}

// Tries each path of the rule in turn. A path the gate refuses is counted in failOther; one that
// expands to nothing, is excluded or does not exist is passed over in silence. The gate is asked
// before the path is looked up.
void CleanOneRule(const CDriveRule* r, CleanState* base) {
  NString pieces[kCDriveMaxPaths];
  i32 n = SplitRulePaths(r->paths, pieces);
  for (i32 i = 0; i < n; ++i) {
    if (TaskCancelled(base->cancel)) {
      base->result->cancelled = 1;
      break;
    }
    NString e = ExpandPathTemplate(StringData(&pieces[i]));
    NPathLookup found;
    if (StringLength(&e) == 0) {
    } else if (!CheckCleanTarget(StringData(&e), nullptr)) {
      base->result->failOther++;
    } else if (ExcludeSetHasPath(base->excludes, StringData(&e)) || !LookUpRulePath(StringData(&e), &found)) {
    } else if (found.isDirectory || found.isLink) {
      // Links come this way too, so the verified open decides on them and a refusal reaches the
      // counters.
      CleanFolder(r, base, StringData(&e));
    } else {
      CleanSingleFile(r, base, StringData(&e), &found);
    }
    StringRelease(&e);
  }
  // Runs after a cancel as well, since the loop is left by break and the pieces not yet visited
  // still hold their texts.
  for (i32 i = 0; i < n; ++i) StringRelease(&pieces[i]);
}
}  // namespace

// Returning false ends the whole walk; returning true goes on, whether or not the entry was
// counted.
bool CDriveMeasureVisit(const NWalkEntry* entry, void* user) {
  MeasureState* s = static_cast<MeasureState*>(user);
  if (TaskCancelled(s->cancel)) return false;
  // The clock is read at every 256th entry only. The count starts at 0 for each folder, so a
  // folder with fewer entries never times out, even if the rule's budget is already spent.
  if ((++s->visits % 256) == 0 && NowMonotonicMs() > s->deadline) {
    s->timedOut = true;
    return false;
  }
  // Stands ahead of the filters so that skipped entries count as visits too.
  CountScanPumpVisit();
  // A link to a file is measured by nothing of its own: it is never followed.
  if (entry->isDirectory || entry->isPlaceholder || entry->isReparse) return true;
  if (!NameHasSuffix(StringData(&entry->name), s->rule->suffix)) return true;
  if (ExcludeSetHasPath(s->excludes, StringData(&entry->path)) || IsOwnPath(s->own, StringData(&entry->path))) {
    return true;
  }
  if (TooYoung(s->tempRule, entry->modified, s->tempCutoff)) return true;
  u64 size = EntrySize(entry);
  s->bytes += size;
  s->files += 1;
  ProgressAdd(s->progress, size, 1);
  // The first match is taken whatever its size, so a rule that finds only empty files still has a
  // path to show.
  if (size > s->largestSize || StringLength(&s->largestPath) == 0) {
    StringRelease(&s->largestPath);
    s->largestPath = StringCopy(&entry->path);
    s->largestSize = size;
  }
  return true;
}

// Overwrites the texts in out without releasing them, so out must not own any on entry. They may
// stay null, as for an excluded rule.
void MeasureCDriveRule(const CDriveRule* r, const NExcludeSet* excludes, NTaskProgress* progress,
                       const volatile i32* cancel, NCDriveMeasure* out) {
  out->bytes = out->files = 0;
  out->pathText = StringNull();
  out->locatePath = StringNull();
  out->status = "ok";
  if (ExcludeSetHasRule(excludes, r->id)) {
    out->status = "excluded";
    return;
  }
  if (r->actionKind == 2) {
    MeasureRecycleBin(r, progress, out);
    return;
  }
  // Set once, before the loop, so a slow first path leaves less time for the ones after it.
  const u64 deadline = NowMonotonicMs() + kMeasureBudgetMs;
  u64 best = 0;
  bool found = false, partial = false, chosen = false;
  NString firstExpanded = StringNull(), firstExisting = StringNull();
  NString pieces[kCDriveMaxPaths];
  i32 n = SplitRulePaths(r->paths, pieces);
  for (i32 i = 0; i < n; ++i) {
    if (TaskCancelled(cancel)) {
      out->status = "cancelled";
      break;
    }
    NString e = ExpandPathTemplate(StringData(&pieces[i]));
    NPathLookup look;
    if (StringLength(&e) > 0) {
      if (StringLength(&firstExpanded) == 0) firstExpanded = StringCopy(&e);
      if (StringLength(&out->pathText) > 0) StringAppendCStr(&out->pathText, " ; ");
      StringAppend(&out->pathText, &e);
      // An excluded path still appears in pathText but does not count as found. A rule whose paths
      // are all excluded or absent therefore ends as "missing".
      if (!ExcludeSetHasPath(excludes, StringData(&e)) && LookUpRulePath(StringData(&e), &look)) {
        found = true;
        if (StringLength(&firstExisting) == 0) firstExisting = StringCopy(&e);
        if (look.isLink) {
          // A link or junction in a rule's place is never followed.
        } else if (look.isDirectory) {
          // The call must stay on the left of ||. Were partial tested first, one folder out of
          // time would keep all later folders from being measured.
          partial = MeasureFolder(r, excludes, progress, cancel, &e, deadline, out, &best) || partial;
          chosen = chosen || StringLength(&out->locatePath) > 0;
        } else {
          const char* slash = strrchr(StringData(&e), '\\');
          if (NameHasSuffix(slash ? slash + 1 : StringData(&e), r->suffix)) {
            out->bytes += look.size;
            out->files += 1;
            ProgressAdd(progress, look.size, 1);
            if (look.size >= best) {
              StringRelease(&out->locatePath);
              out->locatePath = StringCopy(&e);
              best = look.size;
              chosen = true;
            }
          }
        }
      }
    }
    StringRelease(&e);
  }
  // With nothing measured to point at, the page gets the first path that exists, or else the first
  // that expanded.
  if (!chosen) {
    StringRelease(&out->locatePath);
    out->locatePath = StringCopy(StringLength(&firstExisting) > 0 ? &firstExisting : &firstExpanded);
  }
  // A "cancelled" status set in the loop is kept; only an untouched "ok" is refined.
  if (strcmp(out->status, "ok") == 0) {
    if (!found) out->status = "missing";
    else if (partial) out->status = "partial";
  }
  for (i32 i = 0; i < n; ++i) StringRelease(&pieces[i]);
  StringRelease(&firstExpanded);
  StringRelease(&firstExisting);
}

NString CDriveScan(NTaskProgress* progress, const volatile i32* cancel) {
  NString volume = StringNull();
  AppendVolumeObject(&volume);
  ProgressBegin(progress);
  NExcludeSet* excludes = static_cast<NExcludeSet*>(MemCalloc(1, sizeof(NExcludeSet)));
  if (!excludes) {
    StringRelease(&volume);
    return StringFromCStr("{\"error\":\"oom\"}");
  }
  ExcludeSetInit(excludes);
  ExcludeSetLoad(excludes);
  const CDriveRule* rules = CDriveRuleTable();
  u64 sums[3] = {0, 0, 0};
  NString items = StringNull();
  i32 count = 0;
  for (i32 i = 0; i < kCDriveRuleCount && !TaskCancelled(cancel); ++i) {
    const CDriveRule* r = &rules[i];
    // The percentage is that of the rules already finished: with 13 rules, the third starts at 2 *
    // 100 / 13 = 15.
    ProgressSetState(progress, 1, i * 100 / kCDriveRuleCount);
    ProgressSetCurrent(progress, Tr(r->title));
    CallScanPump();
    NCDriveMeasure m;
    MeasureCDriveRule(r, excludes, progress, cancel, &m);
    // The risk value serves as the index: 0 adds to the safe sum, 1 to the deep sum and 2 to the
    // information sum. The range check keeps any other value from writing outside the array.
    if (r->risk >= 0 && r->risk <= 2) sums[r->risk] += m.bytes;
    AppendItem(&items, r, &m, count++ == 0);
    StringRelease(&m.pathText);
    StringRelease(&m.locatePath);
  }
  // Read once, so the progress state and the reply agree even if a cancel arrives in between.
  // Rules measured before a cancel stay in the reply.
  bool cancelled = TaskCancelled(cancel);
  ProgressSetState(progress, cancelled ? 3 : 2, 100);
  NString out = StringFromCStr("{\"supported\":true");
  AppendJsonBool(&out, ",\"cancelled\":", cancelled);
  StringAppendChar(&out, ',');
  StringAppend(&out, &volume);
  AppendJsonU64(&out, ",\"safeBytes\":", sums[0]);
  AppendJsonSizeText(&out, ",\"safeText\":", sums[0]);
  AppendJsonU64(&out, ",\"deepBytes\":", sums[1]);
  AppendJsonSizeText(&out, ",\"deepText\":", sums[1]);
  AppendJsonU64(&out, ",\"infoBytes\":", sums[2]);
  AppendJsonSizeText(&out, ",\"infoText\":", sums[2]);
  // Information-only bytes are left out, as CDriveCleanRun refuses to clean rules of risk 2.
  AppendJsonU64(&out, ",\"reclaimableBytes\":", sums[0] + sums[1]);
  AppendJsonSizeText(&out, ",\"reclaimableText\":", sums[0] + sums[1]);
  AppendJsonInt(&out, ",\"count\":", count);
  StringAppendCStr(&out, ",\"items\":[");
  StringAppend(&out, &items);
  StringAppendCStr(&out, "]}");
  StringRelease(&items);
  StringRelease(&volume);
  ExcludeSetRelease(excludes);
  MemFree(excludes);
  return out;
}

NString CDriveScanTask(NTaskProgress* progress, const volatile i32* cancel) { return CDriveScan(progress, cancel); }

// Applies the filters of CDriveMeasureVisit to the live listing, so a file that changed since the
// scan is judged by its present state.
bool CDriveCleanVisit(const NVerifiedWalkEntry* entry, void* user) {
  CleanState* s = static_cast<CleanState*>(user);
  if (TaskCancelled(s->cancel)) {
    s->result->cancelled = 1;
    return false;
  }
  // Running out of time just ends this folder's walk; only a cancel sets the cancelled flag.
  if ((++s->visits % 64) == 0 && NowMonotonicMs() > s->deadline) return false;
  const NFileAtEntry* e = entry->listed;
  if (ListedIsFolder(e) || ListedIsPlaceholder(e)) return true;
  const char* path = StringData(entry->path);
  if (!NameHasSuffix(e->name, s->rule->suffix) || ExcludeSetHasPath(s->excludes, path) || IsOwnPath(s->own, path)) {
    return true;
  }
  if (TooYoung(s->tempRule, ListedModified(e), s->tempCutoff)) return true;
  // The same choice as EntrySize: the allocated size, or the length when nothing is allocated, so
  // scan and clean totals are comparable.
  u64 allocated = ListedAllocated(e);
  u64 size = allocated ? allocated : e->size;
  s->result->candidate += size;
  RuleActOnEntry(&s->act, entry, e->size, size, s->rule->actionKind == 1);
  return true;
}

NString MakeCDriveTaskId() {
  // The mask keeps the number between 0 and 65535 even after the counter turns negative. Relaxed
  // order is enough, because each caller needs only a different number and no other data depends
  // on it.
  i32 sequence = __atomic_fetch_add(&gCDriveTaskSequence, 1, __ATOMIC_RELAXED) & 0xFFFF;
  return QuarantineRunId("cdrive_", sequence);
}

// out must have room for 64 strings, and the caller releases the ones counted. The text "a,,b"
// gives two ids, a and b. Spaces are kept, so "a, b" gives a second id that starts with a space.
i32 CDriveSelectedIds(const char* args, NString* out) {
  i32 n = JsonFindStringArray(args, "ids", out, kMaxSelectedIds);
  if (n > 0) return n;
  NString text = JsonFindString(args, "ids");
  const char* p = StringData(&text);
  while (*p && n < kMaxSelectedIds) {
    const char* end = strchr(p, ',');
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    if (len > 0) out[n++] = StringFromData(p, static_cast<i32>(len));
    if (!end) break;
    p = end + 1;
  }
  StringRelease(&text);
  return n;
}

// Goes through the rule table, not the ids, so rules run in table order, a repeated id runs its
// rule once and an unknown id is ignored.
CleanTaskResult CDriveCleanRun(const char* args, NTaskProgress* progress, const volatile i32* cancel) {
  CleanTaskResult result;
  memset(&result, 0, sizeof(result));
  NString ids[kMaxSelectedIds];
  i32 selected = CDriveSelectedIds(args, ids);
  NString task = MakeCDriveTaskId();
  SetTaskName(&result, StringData(&task));
  ProgressBegin(progress);
  // Must be read before any rule runs, because volumeFreed is the difference from the reading at
  // the end.
  u64 freeBefore = FreeOnWindowsVolume();
  NExcludeSet* excludes = static_cast<NExcludeSet*>(MemCalloc(1, sizeof(NExcludeSet)));
  if (excludes) {
    ExcludeSetInit(excludes);
    ExcludeSetLoad(excludes);
  }
  NOwnFolders own;
  OwnFoldersLoad(&own);
  NGateBatch batch;
  // The batch stays open across all rules. The loop is left by break, never by return, so the
  // matching end is always reached.
  GateBatchBegin(&batch);
  const CDriveRule* rules = CDriveRuleTable();
  i32 begun = 0;
  // Without memory for the exclusion list no rule runs at all, so nothing is cleaned with the
  // user's exclusions unknown.
  for (i32 i = 0; excludes && i < kCDriveRuleCount; ++i) {
    if (TaskCancelled(cancel)) {
      result.cancelled = 1;
      break;
    }
    const CDriveRule* r = &rules[i];
    bool picked = false;
    for (i32 k = 0; k < selected && !picked; ++k) picked = StringCompareCStr(&ids[k], r->id) == 0;
    if (!picked) continue;
    // selected can't be 0 here, since a rule is picked only by matching an id. With 4 ids the
    // steps are 0, 25, 50 and 75; unknown ids make the last steps drop out.
    ProgressSetState(progress, 1, begun * 100 / selected);
    ProgressSetCurrent(progress, Tr(r->title));
    ++begun;
    // Information-only rules, the Recycle Bin and hibernation are counted as refused, never carried out.
    if (r->risk == 2 || r->actionKind == 4) {
      result.failOther++;
      continue;
    }
    // Stands after the refusal above and before the one below: an excluded information-only rule
    // is still counted as refused, while an excluded Recycle Bin rule is skipped without a count.
    if (ExcludeSetHasRule(excludes, r->id)) continue;
    if (r->actionKind == 2 || r->actionKind == 3) {
      result.failOther++;
      continue;
    }
    CleanState s = {};
    s.rule = r;
    s.result = &result;
    s.excludes = excludes;
    s.own = &own;
    s.progress = progress;
    s.cancel = cancel;
    s.task = StringData(&task);
    s.tempRule = IsCDriveTempRule(r->id);
    // Taken once per rule, so all its folders are judged against the same moment.
    s.tempCutoff = NowUnixSeconds() - kTempMinAgeSeconds;
    CleanOneRule(r, &s);
  }
  GateBatchEnd(&batch);
  // Catches a cancel that came during the last rule, after the loop's own check.
  if (TaskCancelled(cancel)) result.cancelled = 1;
  ProgressSetState(progress, result.cancelled ? 3 : 2, 100);
  u64 freeAfter = FreeOnWindowsVolume();
  // Other programs may fill the drive meanwhile; a drop in free space is reported as 0 and does
  // not wrap around.
  result.volumeFreed = freeAfter > freeBefore ? freeAfter - freeBefore : 0;
  if (excludes) ExcludeSetRelease(excludes);
  MemFree(excludes);
  OwnFoldersRelease(&own);
  for (i32 k = 0; k < selected; ++k) StringRelease(&ids[k]);
  StringRelease(&task);
  return result;
}

NString CDriveClean(const char* args, NTaskProgress* progress, const volatile i32* cancel) {
  CleanTaskResult result = CDriveCleanRun(args, progress, cancel);
  // A run that ends with all four counters at zero, such as one cancelled at the start, leaves no
  // history line.
  if (result.ok || result.failOther || result.failDenied || result.failLocked)
    AppendHistory(&result, AppTranslate(kCDriveHistoryTitle));
  return TaskResultJson(&result);
}
