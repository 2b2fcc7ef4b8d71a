/*
 * Carries out one file's delete or quarantine move and books the outcome in the run's counters. A
 * quarantine move and an unbatched delete are counted at once; a batched delete waits in
 * act->deletes and is counted through Settled. Totals are therefore complete only after
 * RuleActRelease has settled the last batch.
 */
#include "RuleAct.h"

#include <string.h>

#include "PathCompare.h"
#include "Quarantine.h"

namespace {
// Successes come here because CountActResult raises ok alone: a deleted file with counted 4096
// adds 1 to ok and 4096 to processed, a locked one only 1 to failLocked.
void CountDone(NRuleAct* act, u64 counted) {
  act->result->ok++;
  act->result->processed += counted;
  ProgressAdd(act->progress, counted, 1);
}

void Settled(u64 counted, NFileActResult result, void* user) {
  NRuleAct* act = static_cast<NRuleAct*>(user);
  if (result == kFileActOk) {
    CountDone(act, counted);
  } else {
    CountActResult(act->result, result);
  }
}

void SettleDeletes(NRuleAct* act) {
  DeleteBatchSettle(&act->deletes, Settled, act);
}

void Act(NRuleAct* act, NVerifiedFolder* folder, const NFileAtEntry* listed, const char* path, u64 size, u64 counted,
         bool quarantine, bool batched) {
  if (quarantine) {
    const char* why = nullptr;
    NFileActResult a = QuarantineEntryIn(folder, listed, act->task, path, size, &why);
    // A null why keeps an earlier file's reason; a new reason replaces it.
    if (why) act->result->error = why;
    if (a == kFileActOk) act->result->quarantined++;
    a == kFileActOk ? CountDone(act, counted) : CountActResult(act->result, a);
    return;
  }
  // The temporary rules' age is checked again through the handle: a file refreshed since the listing
  // is too young now.
  NFileActCheck check = {act->modifiedBefore, 0, 0};
  if (!batched) {
    NFileActResult a = VerifiedDeleteEntry(folder, listed, kFileActFile, &check);
    a == kFileActOk ? CountDone(act, counted) : CountActResult(act->result, a);
    return;
  }
  // The batch serves one folder, so the previous folder's deletes are settled and counted before
  // it is rebound.
  if (act->deletes.folder != folder) {
    SettleDeletes(act);
    DeleteBatchRelease(&act->deletes);
    DeleteBatchInit(&act->deletes, folder);
  }
  NFileActResult a = DeleteBatchAdd(&act->deletes, listed, &check, counted);
  // An accepted delete is left for Settled to count; counting it here too would double it.
  if (a != kFileActOk) CountActResult(act->result, a);
}
}  // namespace

void RuleActInit(NRuleAct* act, CleanTaskResult* result, NTaskProgress* progress, const char* task,
                 i64 modifiedBefore) {
  act->result = result;
  act->progress = progress;
  act->task = task;
  act->modifiedBefore = modifiedBefore;
  // No folder is bound yet, so the first batched delete takes the rebinding branch in Act.
  DeleteBatchInit(&act->deletes, nullptr);
}

void RuleActRelease(NRuleAct* act) {
  SettleDeletes(act);
  DeleteBatchRelease(&act->deletes);
}

void CountActResult(CleanTaskResult* r, NFileActResult a) {
  switch (a) {
    case kFileActOk: r->ok++; break;
    case kFileActLocked: r->failLocked++; break;
    case kFileActDenied: r->failDenied++; break;
    case kFileActGone: r->failGone++; break;
    case kFileActChanged: r->failChanged++; break;
    case kFileActPending: r->pending++; break;
    default: r->failOther++; break;
  }
}

void RuleActOnEntry(NRuleAct* act, const NVerifiedWalkEntry* entry, u64 size, u64 counted, bool quarantine) {
  Act(act, entry->folder, entry->listed, StringData(entry->path), size, counted, quarantine, true);
}

void RuleActFolderDone(NRuleAct* act, NVerifiedFolder* folder) {
  // A folder whose files were all quarantined never became the batch's folder and has nothing to
  // settle.
  if (act->deletes.folder == folder) SettleDeletes(act);
}

void RuleActOnListed(NRuleAct* act, NVerifiedFolder* folder, const NFileAtEntry* listed, const char* path, u64 size,
                     u64 counted, bool quarantine) {
  Act(act, folder, listed, path, size, counted, quarantine, false);
}
