/*
 * Formats log lines and writes them to the console one at a time. LogWriteV builds the message,
 * has FormatLogLine frame it, then holds g_logMutex only while LogWriteSinks writes. The mutex is
 * made on first use, and a per-thread flag stops logging from entering itself. The breadcrumb hook
 * is separate and passes its text to whatever function is installed.
 */
#include "NLog.h"

#include <stdio.h>
#include <string.h>

#include "NClock.h"
#include "NMemory.h"
#include "NMutex.h"
#include "NOs.h"
#include "NThreadLocal.h"

static const i32 kLogMinimumLevel = kLogInfo;
static const bool kLogColours = true;
static const char kLevelLetters[] = "TDIWEF";

static NMutex g_logMutex;
static volatile i32 g_logInitialised;
static volatile i32 g_logInitLock;
static NBreadcrumbHook volatile g_breadcrumbHook;

void LogInit() {
  if (AtomicLoad(&g_logInitialised)) return;
  SpinLock(&g_logInitLock);
  // Tested again under the spin lock, so two threads logging for the first time do not both create
  // the mutex. The flag is set only once the mutex is ready.
  if (!g_logInitialised) {
    MutexInit(&g_logMutex);
    AtomicStore(&g_logInitialised, 1);
  }
  SpinUnlock(&g_logInitLock);
}

void LogShutdown() {
  SpinLock(&g_logInitLock);
  if (g_logInitialised) {
    // Wait for a line being written to finish.
    MutexLock(&g_logMutex);
    MutexUnlock(&g_logMutex);
    MutexDestroy(&g_logMutex);
    // With the flag cleared, a later LogInit creates the mutex again.
    AtomicStore(&g_logInitialised, 0);
  }
  SpinUnlock(&g_logInitLock);
}

namespace {
// Appends pieces while room remains, keeping one byte for the terminator.
struct LineBuilder {
  char* buffer;
  i32 size;
  i32 length;
  bool full;

  // A negative n means text is NUL-terminated. With size 10 and length 7, room is 2: "abc" adds
  // "ab" and sets full. No terminator is written here.
  void Append(const char* text, i32 n) {
    if (n < 0) n = static_cast<i32>(strlen(text));
    i32 room = size - 1 - length;
    if (n > room) {
      n = room;
      full = true;
    }
    if (n > 0) memcpy(buffer + length, text, static_cast<size_t>(n));
    length += n;
  }
  void Append(const char* text) { Append(text, -1); }
};

const char* BaseName(const char* file) {
  if (!file) return "";
  const char* base = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}
}  // namespace

// A line reads "[time][T:id][I][tag] message (a.cpp:12)" plus a newline; the tag part is left out
// when empty. Returns the length without the NUL.
i32 FormatLogLine(char* buffer, i32 size, i32 level, const char* tag, const char* file, i32 line,
                  const char* message) {
  if (!buffer || size < 1) return 0;
  if (size < 2) {
    // No room for any character, so no room for the newline that ends a cut line either.
    buffer[0] = 0;
    return 0;
  }
  LineBuilder b = {buffer, size, 0, false};
  char number[24];
  char time[16];
  b.Append("[");
  if (FormatLogTime(time, sizeof(time)) > 0) b.Append(time);
  b.Append("][T:");
  snprintf(number, sizeof(number), "%u", OsCurrentThreadId());
  b.Append(number);
  b.Append("][");
  char letter = level >= 0 && level <= 5 ? kLevelLetters[level] : '?';
  b.Append(&letter, 1);
  if (tag && *tag) {
    b.Append("][");
    b.Append(tag);
  }
  b.Append("] ");
  b.Append(message ? message : "");
  b.Append(" (");
  b.Append(BaseName(file));
  snprintf(number, sizeof(number), ":%d", line);
  b.Append(number);
  b.Append(")\n");
  if (b.full) {
    // A cut line still ends with a newline.
    b.length = size - 1;
    // In a 2048-byte buffer a cut line has its newline at index 2046 and the NUL at 2047.
    buffer[size - 2] = '\n';
  }
  buffer[b.length] = 0;
  return b.length;
}

static u16 LevelAttribute(i32 level) {
  switch (level) {
    case kLogTrace: return 0x08;               // intensity: dark grey
    case kLogDebug: return 0x02 | 0x01;        // cyan
    case kLogInfo: return 0x04 | 0x02 | 0x01;  // grey
    case kLogWarn: return 0x08 | 0x04 | 0x02;  // yellow
    case kLogError: return 0x08 | 0x04;        // bright red
    // kLogFatal has no case of its own and lands here.
    default: return 0x8C;                      // red on grey
  }
}

void LogWriteSinks(i32 level, const char* text, i32 length) {
  if (length <= 0) return;
  NConsoleStream stream = level >= kLogError ? kConsoleErr : kConsoleOut;
  OsConsoleWrite(stream, text, length, LevelAttribute(level), kLogColours);
}

void LogWriteV(i32 level, const char* tag, const char* file, i32 line, const char* format, va_list args) {
  if (level < kLogMinimumLevel || level > kLogFatal) return;
  NThreadLocal* tl = ThreadLocal();
  if (tl->inLogWrite) return;  // a line logged while this thread is logging is dropped
  tl->inLogWrite = 1;
  // Logging must not disturb the caller's last error, so it is saved before any other work and
  // restored after the last free.
  u32 savedError = OsGetLastError();
  char stackMessage[1024];
  char* message = stackMessage;
  char* heapMessage = nullptr;
  va_list copy;
  // The first vsnprintf uses up its argument list; the copy leaves args intact for a second pass.
  va_copy(copy, args);
  int n = vsnprintf(stackMessage, sizeof(stackMessage), format ? format : "", copy);
  va_end(copy);
  // The result excludes the NUL: 1023 characters fit the stack buffer, 1024 need the heap.
  if (n >= static_cast<int>(sizeof(stackMessage))) {
    heapMessage = static_cast<char*>(MemAlloc(static_cast<u64>(n) + 1));
    if (heapMessage) {
      vsnprintf(heapMessage, static_cast<size_t>(n) + 1, format, args);
      message = heapMessage;
    } else {
      // Without memory for the full message the line is dropped, not shortened.
      n = -1;
    }
  }
  if (n >= 0) {
    char lineText[2048];
    i32 length = FormatLogLine(lineText, sizeof(lineText), level, tag, file, line, message);
    LogInit();
    MutexLock(&g_logMutex);
    LogWriteSinks(level, lineText, length);
    MutexUnlock(&g_logMutex);
  }
  MemFree(heapMessage);
  OsSetLastError(savedError);
  tl->inLogWrite = 0;
}

void LogWrite(i32 level, const char* tag, const char* file, i32 line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogWriteV(level, tag, file, line, format, args);
  va_end(args);
}

void SetBreadcrumbHook(NBreadcrumbHook hook) { (void)__atomic_exchange_n(&g_breadcrumbHook, hook, __ATOMIC_ACQ_REL); }

void EmitBreadcrumb(const char* category, const char* text, const char* extra) {
  // Read once into a local, so a hook cleared between the test and the call cannot lead to a call
  // through null.
  NBreadcrumbHook hook = g_breadcrumbHook;
  if (hook) hook(category, text, extra);
}
