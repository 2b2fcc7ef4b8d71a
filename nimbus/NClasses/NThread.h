// The process-wide thread registry: every framework thread is started, joined and detached by its id.
#pragma once
#include "NTypes.h"

typedef i64 (*NThreadEntry)(void* argument);

struct NThreadRecord {
  void* handle;  // null once joined, detached or closed
  u32 threadId;
  NThreadEntry entry;
  void* argument;
  u32 stackSize;
  u32 creationFlags;
  i64 startStamp;  // registry start counter; an adopted thread holds its adoption time
  i64 endTime;     // Unix seconds when entry returned (1 when the clock reads 0); 0 while running
  i64 exitCode;
  u8 adopted;
  u8 claimed;      // a join waits on the record, or the adopted main thread
  u8 reusable;
  void* startEvent;
};

bool ThreadStart(NThreadEntry entry, void* argument, u32* outId);
bool ThreadStartEx(NThreadEntry entry, void* argument, u32 stackSize, u32 creationFlags, bool inheritable,
                   u32* outId);
// False for the caller's own id, an unknown id, a timeout or a record without handle.
bool ThreadJoin(u32 id, u32 timeoutMs);
// Joins and reports the entry's result.
bool ThreadJoinResult(u32 id, u32 timeoutMs, i64* exitCode);
void ThreadDetach(u32 id);
bool ThreadAdoptCurrent();
void ThreadRegistryInit();
void ThreadCloseAll();
void ThreadRegistryTeardown();
