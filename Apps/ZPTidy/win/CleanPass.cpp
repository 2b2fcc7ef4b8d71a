/*
 * Gathers what a clean or a scan needs once per pass, then decides file by file what a rule takes.
 */
#include "CleanPass.h"

#include "Exclusions.h"
#include "NClasses/NClock.h"

void CleanPassBegin(NCleanPass* pass, NTaskProgress* progress) {
  ProgressBegin(progress);
  pass->count = 0;
  pass->rules = GetRuleTable(&pass->count);
  ExcludeSetInit(&pass->excludes);
  ExcludeSetLoad(&pass->excludes);
  OwnFoldersLoad(&pass->own);
  GateBatchBegin(&pass->batch);
}

void CleanPassEnd(NCleanPass* pass) {
  GateBatchEnd(&pass->batch);
  OwnFoldersRelease(&pass->own);
  ExcludeSetRelease(&pass->excludes);
}

// The filter keeps a pointer to the pass, so it must not be used after CleanPassEnd.
void RuleFilterInit(NRuleFilter* filter, const NCleanPass* pass, const CleanRule* rule) {
  filter->pass = pass;
  filter->tempRule = IsTempRule(rule->id);
  filter->thumbRule = IsThumbnailRule(rule->id);
  filter->tempCutoff = NowUnixSeconds() - kTempMinAgeSeconds;
}

bool RuleFilterTakes(const NRuleFilter* filter, const char* path, const char* name, i64 modified) {
  if (ExcludeSetHasPath(&filter->pass->excludes, path) || IsOwnPath(&filter->pass->own, path)) return false;
  // A file of unknown age is left alone. At time 1000000 the cutoff is 913600: a file written then
  // is taken, one written at 913601 is not.
  if (filter->tempRule && (modified <= 0 || modified > filter->tempCutoff)) return false;
  return !filter->thumbRule || IsThumbCacheFile(name);
}
