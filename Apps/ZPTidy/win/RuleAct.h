// What the two cleaning runs (the clean execution and the system-drive clean) do with one file their
// walk lets through: the file is deleted or moved into the quarantine through the checked folder that
// holds it (VerifiedFile.h, VerifiedWalk.h), and the outcome counted in the run's classes. Deletes in one
// folder are handed to the system one by one and settled together once the folder is done.
#pragma once
#include "RunHistory.h"
#include "TaskProgress.h"
#include "VerifiedFile.h"
#include "VerifiedWalk.h"

struct NRuleAct {
  CleanTaskResult* result;
  NTaskProgress* progress;
  const char* task;      // the quarantine's run
  i64 modifiedBefore;    // > 0: the file must still be at least this old (Unix s) when it is acted on
  NDeleteBatch deletes;  // handed over in the folder being walked, not settled yet
};

void RuleActInit(NRuleAct* act, CleanTaskResult* result, NTaskProgress* progress, const char* task,
                 i64 modifiedBefore);
// Settles what is still pending; call while the folder of the last entries is still held.
void RuleActRelease(NRuleAct* act);
// Counts one outcome: ok, or its failure class.
void CountActResult(CleanTaskResult* r, NFileActResult a);
// Deletes (quarantine false) or quarantines the walked entry, listed with size bytes, counted bytes of
// which go to the totals once it is done; counts the outcome, and a file done into processed and the
// progress.
void RuleActOnEntry(NRuleAct* act, const NVerifiedWalkEntry* entry, u64 size, u64 counted, bool quarantine);
// The walk is done with a folder: its deletes are settled.
void RuleActFolderDone(NRuleAct* act, NVerifiedFolder* folder);
// The same for one entry listed of folder (a rule path that names one file), settled at once.
void RuleActOnListed(NRuleAct* act, NVerifiedFolder* folder, const NFileAtEntry* listed, const char* path, u64 size,
                     u64 counted, bool quarantine);
