// The per-thread block shared by the runtime, the log, the event loop, the coroutines and the TCP streams.
// Everything is zero at thread start except the log's cached date key, which starts at -1 so that the
// first time stamp of a thread is always formatted.
#pragma once
#include "NTypes.h"

struct NThreadLocal {
  u32 arena;            // allocator arena index
  u8 startupGuard;      // set while this thread runs RuntimeInit
  u8 inLogWrite;        // set while this thread is inside LogWrite
  i64 logDateKey;       // date and time to the second of the cached log time text
  char logTimeText[12]; // "HH:MM:SS." for logDateKey
  void* currentLoop;
  void* currentScheduler;
  void* currentTask;
  void* currentFiber;
  i32 tcpValue;         // kept by the TCP streams (address-family preference)
};

NThreadLocal* ThreadLocal();
