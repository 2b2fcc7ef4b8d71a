// The memory view of the page: the processes with the largest working sets and, on request, a trim of
// the working sets of background processes ("zp.memOptimize").
#pragma once
#include "NClasses/NString.h"

// One process of the list.
struct MemProcess {
  u32 pid;
  char name[128];
  char path[520];
  u64 workingSet;
  u64 privateBytes;
  u8 isSystem;
};

// A GlobalMemoryStatusEx reading.
struct MemSample {
  u64 total;
  u64 avail;
  u32 load;
};

enum { kMemProcessMax = 512, kMemProcessShown = 25 };
constexpr u64 kMemListedMinimum = 0x400000;  // 4 MiB: smaller processes are not listed

// Never trimmed by "optimize" without a pid (whole name, ASCII case ignored).
bool IsTrimProtectedName(const char* name);
// Flagged "isSystem" in the list (whole name, ASCII case ignored).
bool IsSystemProcessName(const char* name);
// The decimal integer right after the first "\"pid\":" of the raw argument text, blanks skipped; 0
// when absent or not a number.
i64 PidArgument(const char* args);
// Moves the max largest working sets to the front, largest first, earlier records first among equals;
// returns how many are reported.
i32 SelectLargest(MemProcess* records, i32 count, i32 max);
// What "optimize" frees: the rise of available memory when it exceeds the trimmed sum, else that sum.
u64 FreedBytes(const MemSample* before, const MemSample* after, u64 trimmedSum);
// The reply, memory figures from the after sample.
NString MemoryReplyJson(const MemSample* after, u32 trimmedCount, u64 freedBytes, const MemProcess* records,
                        i32 count);

// The reply of zp.memOptimize: reads "action" and "pid".
NString OptimizeMemory(const char* args);
// The one-click trim: every other process's working set (ids 0 and 4 skipped); the number trimmed.
u32 TrimOtherWorkingSets();
// GlobalMemoryStatusEx now; zeros when it fails.
MemSample TakeMemorySample();
