// One pass of the clean or of the clean scan over the rule table: what both read once for all rules,
// and which files of a rule's folder a rule takes.
#pragma once
#include "CleanRules.h"
#include "ExcludeList.h"
#include "OwnFolders.h"
#include "SafetyGate.h"
#include "TaskProgress.h"

struct NCleanPass {
  const CleanRule* rules;
  i32 count;
  NExcludeSet excludes;  // the user's exclusions as they stood when the pass began
  NOwnFolders own;       // the program's own folders, never cleaned
  NGateBatch batch;      // every rule's folder judged under one look at the system's folders
};
// Begins the task's progress and takes what the pass reads; ended by CleanPassEnd.
void CleanPassBegin(NCleanPass* pass, NTaskProgress* progress);
void CleanPassEnd(NCleanPass* pass);

// The files of one rule's folder that the rule takes: none excluded or of the program's own; for the
// temporary-files rule only those last written before tempCutoff; for the thumbnail rule only the
// thumbnail caches.
struct NRuleFilter {
  const NCleanPass* pass;
  bool tempRule;
  bool thumbRule;
  i64 tempCutoff;  // Unix seconds
};
void RuleFilterInit(NRuleFilter* filter, const NCleanPass* pass, const CleanRule* rule);
// modified: the file's last write (Unix seconds, 0 or less when unknown); name: its name in its folder.
bool RuleFilterTakes(const NRuleFilter* filter, const char* path, const char* name, i64 modified);
