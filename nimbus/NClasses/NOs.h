// The operating-system seam of the runtime core: heaps, threads, events, locks, clocks, the last-error
// value, the console and the process exit. NOsWin.cpp implements it over Win32 (the product);
// NOsPosix.cpp over POSIX so that the OS-free code builds and runs natively under the sanitizers.
#pragma once
#include "NTypes.h"

// Heaps. A heap handle is opaque; null means none.
void* OsHeapCreate(u32 flags, u64 initialSize, u64 maximumSize);
bool OsHeapDestroy(void* heap);
void* OsHeapAlloc(void* heap, u64 n, bool zero);
void* OsHeapRealloc(void* heap, void* p, u64 n);
void OsHeapFree(void* heap, void* p);

// Critical section and condition variable storage, large enough for either system's object.
struct NCriticalSection { alignas(8) unsigned char storage[48]; };
struct NConditionVariable { alignas(8) unsigned char storage[48]; };
void OsCriticalSectionInit(NCriticalSection* cs, u32 spinCount);
void OsCriticalSectionDelete(NCriticalSection* cs);
void OsCriticalSectionEnter(NCriticalSection* cs);
void OsCriticalSectionLeave(NCriticalSection* cs);
void OsConditionInit(NConditionVariable* cv);
void OsConditionDelete(NConditionVariable* cv);
// Sleeps with the critical section entered exactly once; false on timeout. 0xFFFFFFFF waits without limit.
bool OsConditionSleep(NConditionVariable* cv, NCriticalSection* cs, u32 timeoutMs);
void OsConditionWake(NConditionVariable* cv);
void OsConditionWakeAll(NConditionVariable* cv);

// Threads and events. Handles are opaque; null means none.
typedef u32 (*NOsThreadMain)(void* argument);
bool OsThreadCreate(NOsThreadMain main, void* argument, u32 stackSize, u32 creationFlags, bool inheritable,
                    void** handle, u32* threadId);
// True when the thread ended within the timeout (0xFFFFFFFF: no limit).
bool OsThreadWait(void* handle, u32 timeoutMs);
i64 OsThreadExitCode(void* handle);
void OsThreadCloseHandle(void* handle);
u32 OsCurrentThreadId();
void OsSleepMs(u32 ms);
void* OsEventCreate();  // auto-reset, not signalled
void OsEventSet(void* event);
void OsEventReset(void* event);
void OsEventWait(void* event);
void OsEventClose(void* event);

// Clocks.
u64 OsPerformanceFrequency();
u64 OsPerformanceCounter();
u64 OsSystemFileTime();  // 100 ns units since 1601-01-01 UTC
struct NLocalTime { u16 year, month, day, hour, minute, second, milliseconds; };
void OsLocalTime(NLocalTime* out);

// Errors, console and process.
u32 OsGetLastError();
void OsSetLastError(u32 value);
enum NConsoleStream { kConsoleOut = 0, kConsoleErr = 1 };
// Writes a finished log line; attribute is a Win32 console text attribute, applied only on a console.
void OsConsoleWrite(NConsoleStream stream, const char* text, i32 length, u16 attribute, bool colour);
[[noreturn]] void OsExitProcess(u32 code);
// True when the process runs elevated (an administrator's full token; POSIX: the effective user is
// root), or when that cannot be told: the environment and files of a standard user then steer nothing.
bool OsProcessElevated();
// Reads an environment variable as UTF-16 units; returns the units written without the terminator,
// the size needed (including the terminator) when the buffer is too small, or 0 when it is not set
// or empty.
u32 OsGetEnvironment(const wchar16* name, wchar16* buffer, u32 capacity);
