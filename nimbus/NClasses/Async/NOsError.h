// The framework's I/O error codes: negative numbers mapped from Win32 and Winsock error numbers. They
// are used by the socket and asynchronous code, not by the file functions.
#pragma once
#include "NClasses/NTypes.h"

enum NIoError : i32 {
  kIoOther = -1,
  kIoTimedOut = -2,
  kIoCancelled = -3,
  kIoRefused = -4,
  kIoReset = -5,
  kIoAborted = -6,
  kIoHostUnreachable = -7,
  kIoNetUnreachable = -8,
  kIoNetDown = -9,
  kIoNotConnected = -10,
  kIoWouldBlock = -20,
  kIoInvalidArgument = -22,
  kIoNotFound = -25,
  kIoNoMemory = -31,
  kIoHostNotFound = -50,
  kIoEndOfFile = -54,
};

// 0 and unknown numbers give -1.
i32 OsErrorToCode(u32 n);
// n > 0: OsErrorToCode(n); otherwise -1.
i32 MapOsError(i32 n);
// The calling thread's last socket error (or, when that is 0, its last system error), mapped.
i32 LastSocketError();
