#include "CleanScan.h"

#include "AppText.h"
#include "EnvExpand.h"
#include "ExcludeList.h"
#include "Exclusions.h"
#include "NClasses/NClock.h"
#include "OwnFolders.h"
#include "ReplyText.h"
#include "SafetyGate.h"
#include "SizeText.h"

const char kExcludedWhy[] = "已在排除项白名单中";

namespace {
constexpr u64 kRuleBudgetMs = 8000;

struct ScanVisitState {
  const NExcludeSet* excludes;
  const NOwnFolders* own;
  NTaskProgress* progress;
  const volatile i32* cancel;
  u64 deadline;
  u64 bytes;
  u64 files;
  u32 visits;
  bool partial;
  bool tempRule;
  bool thumbRule;
  i64 tempCutoff;  // files modified after this are too young
};

void AppendKey(NString* out, const char* key, const char* value) {
  StringAppendCStr(out, "\"");
  StringAppendCStr(out, key);
  StringAppendCStr(out, "\":\"");
  NString escaped = EscapeJsonText(value);
  StringAppend(out, &escaped);
  StringRelease(&escaped);
  StringAppendCStr(out, "\"");
}

void AppendNumber(NString* out, const char* key, u64 value) {
  StringAppendCStr(out, "\"");
  StringAppendCStr(out, key);
  StringAppendCStr(out, "\":");
  NString n = U64ToText(value);
  StringAppend(out, &n);
  StringRelease(&n);
}

void AppendInt(NString* out, const char* key, i32 value) {
  StringAppendCStr(out, "\"");
  StringAppendCStr(out, key);
  StringAppendCStr(out, "\":");
  NString n = IntToText(value);
  StringAppend(out, &n);
  StringRelease(&n);
}

void AppendSizeText(NString* out, const char* key, u64 bytes) {
  char text[32];
  FormatSize(bytes, text, sizeof(text));
  AppendKey(out, key, text);
}

bool RuleExcluded(const NExcludeSet* set, const CleanRule* rule, const NString* folder) {
  return ExcludeSetHasRule(set, rule->id) || (StringLength(folder) > 0 && ExcludeSetHasPath(set, StringData(folder)));
}

const char* Tr(const char* text) { return text && *text ? AppTranslate(text) : ""; }
}  // namespace

bool CleanScanVisit(const NWalkEntry* entry, void* user) {
  ScanVisitState* s = static_cast<ScanVisitState*>(user);
  if (TaskCancelled(s->cancel)) return false;
  if ((++s->visits % 512) == 0 && NowMonotonicMs() > s->deadline) {
    s->partial = true;
    return false;
  }
  CountScanPumpVisit();
  if (entry->isDirectory || entry->isPlaceholder) return true;
  const char* path = StringData(&entry->path);
  if (ExcludeSetHasPath(s->excludes, path) || IsOwnPath(s->own, path)) return true;
  if (s->tempRule && (entry->modified <= 0 || entry->modified > s->tempCutoff)) return true;
  if (s->thumbRule && !IsThumbCacheFile(StringData(&entry->name))) return true;
  s->bytes += entry->allocated;
  s->files += 1;
  ProgressAdd(s->progress, entry->allocated, 1);
  return true;
}

NString ListRules() {
  i32 count = 0;
  const CleanRule* rules = GetRuleTable(&count);
  NExcludeSet excludes;
  ExcludeSetInit(&excludes);
  ExcludeSetLoad(&excludes);
  NString out = StringFromCStr("{\"rules\":[");
  for (i32 i = 0; i < count; ++i) {
    const CleanRule* r = &rules[i];
    NString folder = ExpandPathTemplate(r->pathTemplate);
    const char* why = nullptr;
    bool safe = StringLength(&folder) > 0 && CheckCleanTarget(StringData(&folder), &why);
    bool excluded = RuleExcluded(&excludes, r, &folder);
    if (i > 0) StringAppendChar(&out, ',');
    StringAppendChar(&out, '{');
    AppendKey(&out, "id", r->id);
    StringAppendChar(&out, ',');
    AppendKey(&out, "category", Tr(r->category));
    StringAppendChar(&out, ',');
    AppendKey(&out, "display", Tr(r->display));
    StringAppendChar(&out, ',');
    AppendKey(&out, "template", r->pathTemplate ? r->pathTemplate : "");
    StringAppendChar(&out, ',');
    AppendKey(&out, "resolved", StringData(&folder));
    StringAppendChar(&out, ',');
    AppendKey(&out, "reason", Tr(r->reason));
    StringAppendChar(&out, ',');
    AppendKey(&out, "impact", Tr(r->impact));
    StringAppendChar(&out, ',');
    AppendInt(&out, "risk", r->risk);
    StringAppendCStr(&out, safe ? ",\"safe\":true" : ",\"safe\":false");
    StringAppendCStr(&out, excluded ? ",\"excluded\":true," : ",\"excluded\":false,");
    AppendKey(&out, "why", safe || !why ? "" : Tr(why));
    StringAppendChar(&out, '}');
    StringRelease(&folder);
  }
  StringAppendCStr(&out, "],");
  AppendInt(&out, "count", count);
  StringAppendChar(&out, '}');
  ExcludeSetRelease(&excludes);
  return out;
}

NString CleanScan(NTaskProgress* progress, const volatile i32* cancel) {
  ProgressBegin(progress);
  i32 count = 0;
  const CleanRule* rules = GetRuleTable(&count);
  NExcludeSet excludes;
  ExcludeSetInit(&excludes);
  ExcludeSetLoad(&excludes);
  NOwnFolders own;
  OwnFoldersLoad(&own);
  u64 totals[3] = {0, 0, 0};
  NString out = StringFromCStr("{\"groups\":[");
  i32 groups = 0;
  for (i32 i = 0; i < count && !TaskCancelled(cancel); ++i) {
    const CleanRule* r = &rules[i];
    NString folder = ExpandPathTemplate(r->pathTemplate);
    const char* status = "ok";
    const char* why = "";
    ScanVisitState s = {};
    if (RuleExcluded(&excludes, r, &folder)) {
      status = "excluded";
      why = kExcludedWhy;
    } else if (StringLength(&folder) == 0) {
      status = "novar";
    } else if (!CheckCleanTarget(StringData(&folder), &why)) {
      status = "unsafe";
    } else {
      ProgressSetState(progress, 1, i * 100 / count);
      ProgressSetCurrent(progress, Tr(r->display));
      CallScanPump();
      s.excludes = &excludes;
      s.own = &own;
      s.progress = progress;
      s.cancel = cancel;
      s.deadline = NowMonotonicMs() + kRuleBudgetMs;
      s.tempRule = IsTempRule(r->id);
      s.thumbRule = IsThumbnailRule(r->id);
      s.tempCutoff = NowUnixSeconds() - kTempMinAgeSeconds;
      NTreeWalker walker;
      WalkerInit(&walker);
      if (r->maxDepth > 0) WalkerSetMaxDepth(&walker, r->maxDepth);
      bool walked = WalkTree(&walker, StringData(&folder), CleanScanVisit, &s);
      if (s.partial) {
        status = "partial";
      } else if (WalkerStats(&walker)->errors > 0 && s.bytes == 0) {
        status = "denied";
      } else {
        status = walked ? "ok" : TaskCancelled(cancel) ? "cancelled" : "missing";
      }
    }
    if (r->risk >= 0 && r->risk <= 2) totals[r->risk] += s.bytes;
    if (groups++ > 0) StringAppendChar(&out, ',');
    StringAppendChar(&out, '{');
    AppendKey(&out, "id", r->id);
    StringAppendChar(&out, ',');
    AppendKey(&out, "category", Tr(r->category));
    StringAppendChar(&out, ',');
    AppendKey(&out, "display", Tr(r->display));
    StringAppendChar(&out, ',');
    AppendKey(&out, "path", StringData(&folder));
    StringAppendChar(&out, ',');
    AppendKey(&out, "reason", Tr(r->reason));
    StringAppendChar(&out, ',');
    AppendKey(&out, "impact", Tr(r->impact));
    StringAppendChar(&out, ',');
    AppendInt(&out, "risk", r->risk);
    StringAppendChar(&out, ',');
    AppendInt(&out, "recover", r->recover);
    StringAppendChar(&out, ',');
    AppendNumber(&out, "bytes", s.bytes);
    StringAppendChar(&out, ',');
    AppendNumber(&out, "files", s.files);
    StringAppendChar(&out, ',');
    AppendSizeText(&out, "sizeText", s.bytes);
    StringAppendChar(&out, ',');
    AppendKey(&out, "status", status);
    StringAppendChar(&out, ',');
    AppendKey(&out, "why", Tr(why));
    StringAppendChar(&out, '}');
    StringRelease(&folder);
  }
  bool cancelled = TaskCancelled(cancel);
  ProgressSetState(progress, cancelled ? 3 : 2, 100);
  StringAppendCStr(&out, "],");
  AppendNumber(&out, "totalGreen", totals[0]);
  StringAppendChar(&out, ',');
  AppendNumber(&out, "totalYellow", totals[1]);
  StringAppendChar(&out, ',');
  AppendNumber(&out, "totalRed", totals[2]);
  StringAppendChar(&out, ',');
  AppendSizeText(&out, "totalGreenText", totals[0]);
  StringAppendChar(&out, ',');
  AppendSizeText(&out, "totalYellowText", totals[1]);
  StringAppendChar(&out, ',');
  AppendSizeText(&out, "totalRedText", totals[2]);
  StringAppendCStr(&out, cancelled ? ",\"cancelled\":true}" : ",\"cancelled\":false}");
  OwnFoldersRelease(&own);
  ExcludeSetRelease(&excludes);
  return out;
}

NString ZpRulesReply(const char*) { return ListRules(); }

NString ZpCleanScanTask(const char*, NTaskProgress* progress, const volatile i32* cancel) {
  return CleanScan(progress, cancel);
}
