/*
 * Puts heaps, locks, condition variables, threads, events, clocks and console output behind plain
 * functions that call Win32 directly. Locks and condition variables live in storage the caller
 * owns, which Cs and Cv reinterpret as the system's types, so both must be initialised before use.
 * Heaps, threads and events travel as untyped handles, which the caller gives back through the
 * matching destroy or close function. The one piece of state kept here is the console cache that
 * OsConsoleWrite fills.
 */
#include "NOs.h"

#include <windows.h>

// The opaque structs must be at least as large as the system's, or initialising one would write
// past its storage.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(NCriticalSection), "critical section storage");
static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(NConditionVariable), "condition storage");

static CRITICAL_SECTION* Cs(NCriticalSection* cs) { return reinterpret_cast<CRITICAL_SECTION*>(cs->storage); }
static CONDITION_VARIABLE* Cv(NConditionVariable* cv) {
  return reinterpret_cast<CONDITION_VARIABLE*>(cv->storage);
}

void* OsHeapCreate(u32 flags, u64 initialSize, u64 maximumSize) {
  // With HEAP_GENERATE_EXCEPTIONS masked out, a failed allocation comes back as null instead of
  // raising a structured exception.
  HANDLE heap = HeapCreate(flags & ~static_cast<u32>(HEAP_GENERATE_EXCEPTIONS), initialSize, maximumSize);
  if (heap) {
    // The value 2 asks for the low-fragmentation heap. The result is ignored because a heap that
    // cannot have it, such as one with a fixed maximum size, still works.
    ULONG lowFragmentation = 2;
    HeapSetInformation(heap, HeapCompatibilityInformation, &lowFragmentation, sizeof(lowFragmentation));
  }
  return heap;
}

bool OsHeapDestroy(void* heap) { return HeapDestroy(heap) != 0; }

void* OsHeapAlloc(void* heap, u64 n, bool zero) { return HeapAlloc(heap, zero ? HEAP_ZERO_MEMORY : 0, n); }

// The block may move and added bytes are not zeroed. On failure the result is null and the old
// block stays valid, so p must not be overwritten before the check.
void* OsHeapRealloc(void* heap, void* p, u64 n) { return HeapReAlloc(heap, 0, p, n); }

void OsHeapFree(void* heap, void* p) { HeapFree(heap, 0, p); }

void OsCriticalSectionInit(NCriticalSection* cs, u32 spinCount) {
  InitializeCriticalSectionAndSpinCount(Cs(cs), spinCount);
}
void OsCriticalSectionDelete(NCriticalSection* cs) { DeleteCriticalSection(Cs(cs)); }
void OsCriticalSectionEnter(NCriticalSection* cs) { EnterCriticalSection(Cs(cs)); }
void OsCriticalSectionLeave(NCriticalSection* cs) { LeaveCriticalSection(Cs(cs)); }

void OsConditionInit(NConditionVariable* cv) { InitializeConditionVariable(Cv(cv)); }
void OsConditionDelete(NConditionVariable*) {}
// The caller must hold cs, which is released during the sleep and held again on return, also after
// a timeout. Wakes can be spurious, so the caller's condition has to be tested again.
bool OsConditionSleep(NConditionVariable* cv, NCriticalSection* cs, u32 timeoutMs) {
  return SleepConditionVariableCS(Cv(cv), Cs(cs), timeoutMs) != 0;
}
void OsConditionWake(NConditionVariable* cv) { WakeConditionVariable(Cv(cv)); }
void OsConditionWakeAll(NConditionVariable* cv) { WakeAllConditionVariable(Cv(cv)); }

namespace {
struct ThreadStart {
  NOsThreadMain main;
  void* argument;
};
}  // namespace

bool OsThreadCreate(NOsThreadMain main, void* argument, u32 stackSize, u32 creationFlags, bool inheritable,
                    void** handle, u32* threadId) {
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  DWORD id = 0;
  HANDLE h = CreateThread(inheritable ? &sa : nullptr, stackSize, reinterpret_cast<LPTHREAD_START_ROUTINE>(main),
                          argument, creationFlags, &id);
  // handle and threadId are written only on success; on false the caller's values are unchanged.
  if (!h) return false;
  *handle = h;
  *threadId = id;
  return true;
}

bool OsThreadWait(void* handle, u32 timeoutMs) { return WaitForSingleObject(handle, timeoutMs) == WAIT_OBJECT_0; }

// A thread that is still running reports STILL_ACTIVE (259), so wait for it first. The code is
// widened unsigned: a thread that returns -1 gives 4294967295 here.
i64 OsThreadExitCode(void* handle) {
  DWORD code = 0;
  GetExitCodeThread(handle, &code);
  return code;
}

void OsThreadCloseHandle(void* handle) { CloseHandle(handle); }
u32 OsCurrentThreadId() { return GetCurrentThreadId(); }
void OsSleepMs(u32 ms) { Sleep(ms); }
// Auto-reset and initially unset: a set releases one waiter, or stays pending for the next wait,
// and several sets before that wait count as one.
void* OsEventCreate() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }
void OsEventSet(void* event) { SetEvent(event); }
void OsEventReset(void* event) { ResetEvent(event); }
void OsEventWait(void* event) { WaitForSingleObject(event, INFINITE); }
void OsEventClose(void* event) { CloseHandle(event); }

u64 OsPerformanceFrequency() {
  LARGE_INTEGER f;
  if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0) return 0;
  return static_cast<u64>(f.QuadPart);
}

u64 OsPerformanceCounter() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<u64>(c.QuadPart);
}

u64 OsSystemFileTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // The two halves form one count of 100 ns units since 1601 in UTC: high 1 and low 5 give
  // 4294967301.
  return (static_cast<u64>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void OsLocalTime(NLocalTime* out) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  *out = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

u32 OsGetLastError() { return GetLastError(); }
void OsSetLastError(u32 value) { SetLastError(value); }

namespace {
struct ConsoleCache {
  HANDLE handle;
  bool isConsole;
  WORD attributes;
};
// Indexed by the stream value. INVALID_HANDLE_VALUE forces a fill on the first coloured write,
// since OsConsoleWrite returns early for that handle.
ConsoleCache g_console[2] = {{INVALID_HANDLE_VALUE, false, 7}, {INVALID_HANDLE_VALUE, false, 7}};
}  // namespace

void OsConsoleWrite(NConsoleStream stream, const char* text, i32 length, u16 attribute, bool colour) {
  HANDLE h = GetStdHandle(stream == kConsoleOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (!h || h == INVALID_HANDLE_VALUE) return;
  ConsoleCache& cache = g_console[stream];
  // Refilled only when the standard handle changes, so the attributes put back after a write are
  // those found at the first coloured write to that handle.
  if (colour && h != cache.handle) {
    DWORD mode;
    CONSOLE_SCREEN_BUFFER_INFO info;
    cache.handle = h;
    // GetConsoleMode fails for files and pipes, so redirected output gets the text without colour
    // changes.
    cache.isConsole = GetConsoleMode(h, &mode) != 0;
    cache.attributes = GetConsoleScreenBufferInfo(h, &info) ? info.wAttributes : 7;
  }
  DWORD written = 0;
  if (colour && cache.isConsole) {
    SetConsoleTextAttribute(h, attribute);
    WriteFile(h, text, static_cast<DWORD>(length), &written, nullptr);
    SetConsoleTextAttribute(h, cache.attributes);
  } else {
    WriteFile(h, text, static_cast<DWORD>(length), &written, nullptr);
  }
}

void OsExitProcess(u32 code) { ExitProcess(code); }

bool OsProcessElevated() {
  HANDLE token = nullptr;
  // An unknown state counts as elevated, here and when the token query fails.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
  CloseHandle(token);
  return !known || elevation.TokenIsElevated != 0;
}

u32 OsGetEnvironment(const wchar16* name, wchar16* buffer, u32 capacity) {
  // On success this is the length without the terminator; when the buffer is too small it is the
  // size needed with it. A three-character value returns 3 for a capacity of 4, but 4 for a
  // capacity of 3.
  return GetEnvironmentVariableW(reinterpret_cast<LPCWSTR>(name), reinterpret_cast<LPWSTR>(buffer), capacity);
}
