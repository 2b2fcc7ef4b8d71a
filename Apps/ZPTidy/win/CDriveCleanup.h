// The system-drive cleanup: zp.cdriveScan measures the 13 rules of its own table and the Windows
// volume; zp.cdriveClean cleans the ticked rules that allow it, every file through the checked
// deletion and quarantine path of the cleaner (VerifiedFile.h, Quarantine.h).
#pragma once
#include "CDriveRules.h"
#include "ExcludeList.h"
#include "NClasses/NString.h"
#include "NClasses/NTreeWalker.h"
#include "RunHistory.h"
#include "TaskProgress.h"
#include "VerifiedWalk.h"

// What one rule measured; the caller releases the texts.
struct NCDriveMeasure {
  u64 bytes;
  u64 files;
  NString pathText;    // every expanded path, joined by " ; "
  NString locatePath;  // what the page's "locate" opens
  const char* status;  // "ok", "excluded", "missing", "partial", "cancelled"
};

NString CDriveScan(NTaskProgress* progress, const volatile i32* cancel);
NString CDriveScanTask(NTaskProgress* progress, const volatile i32* cancel);
void MeasureCDriveRule(const CDriveRule* rule, const NExcludeSet* excludes, NTaskProgress* progress,
                       const volatile i32* cancel, NCDriveMeasure* out);
bool CDriveMeasureVisit(const NWalkEntry* entry, void* state);
// The counters of the clean; args is the request's argument text ("ids" as an array or a text).
CleanTaskResult CDriveCleanRun(const char* args, NTaskProgress* progress, const volatile i32* cancel);
// The task: runs the clean, appends the history line when anything was done or refused, and returns
// TaskResultJson.
NString CDriveClean(const char* args, NTaskProgress* progress, const volatile i32* cancel);
bool CDriveCleanVisit(const NVerifiedWalkEntry* entry, void* state);
// "cdrive_%lld_%03d_%08x": Unix seconds, a counter of its own modulo 1000 and an unpredictable part
// (QuarantineRunId).
NString MakeCDriveTaskId();
// The selected ids of the argument text: the "ids" array, else the "ids" text split at commas; at most
// 64 non-empty ids into out. Returns the count.
i32 CDriveSelectedIds(const char* args, NString* out);
