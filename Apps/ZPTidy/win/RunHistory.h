// The run history: one JSON line per cleaning or tool run in "<data folder>\data\history.jsonl", listed
// for the page newest first. Appends, clearing and listing are serialised by the history lock.
#pragma once
#include "NClasses/NString.h"

// The counters of one run; zero-fill before use.
struct CleanTaskResult {
  u64 candidate;    // bytes found eligible
  u64 processed;    // bytes deleted, moved or recycled
  u64 volumeFreed;  // growth of the measured volume's free space (0 when it shrank)
  u32 ok;
  u32 failLocked;
  u32 failDenied;
  u32 failGone;
  u32 failChanged;
  u32 failOther;
  u32 quarantined;
  u32 pending;  // files whose delete was taken but waits until another program closes them
  u8 cancelled;
  char task[40];      // the task id, NUL-terminated
  const char* error;  // a reason the run could not do part of its work (a static text), or null
};

// Copies a task id into the record, cut to fit.
void SetTaskName(CleanTaskResult* result, const char* task);

// One history line with its LF: keys "task", "time", the counters, "cancelled", "summary".
NString HistoryLineJson(const CleanTaskResult* result, const char* summary, i64 unixSeconds);
// The reply of a cleaning run; "error" (the reason, translated) follows the counters when one is set.
NString TaskResultJson(const CleanTaskResult* result);
// The items of the history listing from the file's bytes: the newest lines first, at most max of them,
// joined with ","; count receives how many. CR and LF both end a line. Lines that are not one whole JSON
// object (a torn write, a stray fragment) are skipped, so one damaged line never spoils the reply.
NString HistoryItemsFromText(const char* data, i32 length, i32 max, i32* count);

NString HistoryFilePath();  // its text; the file is read and written through DataFolderOpen
// True when the whole line was written and flushed. A line left unfinished by an earlier writer is
// closed first, so it cannot swallow this one.
bool AppendHistory(const CleanTaskResult* result, const char* summary);
// A one-off action (an uninstaller started, a toggle, a tweak): ok 1, every other count 0, the summary
// being the translated prefix followed by the subject.
bool AppendActionHistory(const char* task, const char* summaryPrefix, const char* subject);
// Empties the file (creating it when missing).
bool ClearHistory();
// {"items":[...],"count":N,"quarantineBytes":B,"quarantineFiles":F,"quarantineText":"..."}; max below 1
// reads as 50, above 1000 as 1000.
NString ListHistory(i32 max);
