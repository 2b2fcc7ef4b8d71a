// What the two cleaning runs (the clean execution and the system-drive clean) do with one file their
// walk lets through: the file is deleted or moved into the quarantine through the rule folder opened and
// checked at the start of the walk (VerifiedFile.h), and the outcome counted in the run's classes.
#pragma once
#include "RunHistory.h"
#include "TaskProgress.h"
#include "VerifiedFile.h"

struct NRuleAct {
  CleanTaskResult* result;
  NTaskProgress* progress;
  NVerifiedFolder* folder;  // the rule folder as opened; null when it could not be opened
  const char* task;         // the quarantine's run
  i64 modifiedBefore;       // > 0: the file must still be at least this old (Unix s) when it is acted on
};

// Counts one outcome: ok, or its failure class.
void CountActResult(CleanTaskResult* r, NFileActResult a);
// Deletes (quarantine false) or quarantines the file path, listed with size bytes, counted bytes of which
// go to the totals; counts the outcome, and a file done into processed and the progress.
void RuleActOnFile(NRuleAct* act, const char* path, u64 size, u64 counted, bool quarantine);
// Every folder from folder (included) to the one holding path exists, is a directory and is not a link;
// false too when path does not lie strictly below folder.
bool FoldersOnTheWayArePlain(const char* folder, const char* path);
