// The crash report's text: bounded appends into fixed buffers, the breadcrumb ring and its section, the
// header lines and the frame lines. Everything here runs inside a crash handler, so it allocates nothing,
// takes no lock and never writes past a buffer.
#pragma once
#include "NClasses/NTypes.h"

// A text being built in a caller's fixed buffer; holds at most capacity - 1 characters and a NUL.
struct CrashBuffer {
  char* data;
  i32 capacity;
  i32 length;
};

void CrashBufferInit(CrashBuffer* b, char* data, i32 capacity);
void CrashAppend(CrashBuffer* b, const char* text);
void CrashAppendChars(CrashBuffer* b, const char* text, i32 count);
void CrashAppendDec(CrashBuffer* b, u64 value);
// "0x" and upper-case hex digits, at least minDigits of them.
void CrashAppendHex(CrashBuffer* b, u64 value, i32 minDigits);
void CrashAppendTwo(CrashBuffer* b, u32 value);  // two decimal digits

// Copies at most size - 1 bytes and a NUL, carriage returns and line feeds turned into spaces.
void CrashCopyField(char* dst, i32 size, const char* src);
// As CrashCopyField, but a text holding any of the sensitive words (ASCII case ignored) becomes the
// redaction marker, cut to the field.
void CrashCopyRedacted(char* dst, i32 size, const char* src);
extern const char kCrashRedacted[];

const char* ExceptionCodeName(u32 code);

enum : u32 {
  kCodeAccessViolation = 0xC0000005,
  kCodeNoncontinuable = 0xC0000025,
  kCodeStackOverflow = 0xC00000FD,
  kCodeHeapCorruption = 0xC0000374,
  kCodeStackBufferOverrun = 0xC0000409,
};

struct Breadcrumb {
  i32 sequence;  // 0 while the slot is written, else the breadcrumb's 1-based number
  u32 thread;
  u64 sinceInstall;
  char category[24];
  char key[64];
  char detail[160];
};

enum { kBreadcrumbSlots = 32 };

struct BreadcrumbRing {
  u32 counter;  // breadcrumbs recorded since the reset
  u64 installMs;
  Breadcrumb slots[kBreadcrumbSlots];
};

void BreadcrumbRingReset(BreadcrumbRing* ring, u64 nowMs);
// Lock-free: any thread may record at any time. A null or empty key records nothing.
void BreadcrumbRecord(BreadcrumbRing* ring, u32 thread, u64 nowMs, const char* category, const char* key,
                      const char* detail);
// "Breadcrumbs (recent actions before crash):" and one line per complete slot, oldest first.
void AppendBreadcrumbSection(CrashBuffer* b, const BreadcrumbRing* ring);

// What the report says about one fault.
struct CrashFacts {
  const char* appName;
  u32 year, month, day, hour, minute, second;
  u32 processId, threadId;
  const char* reason;  // null when none
  u8 hasException;
  u32 code;
  u64 address;
  u32 parameterCount;
  u64 parameters[2];
  u8 hasContext;
  u64 rip, rsp, rbp, rax, rbx, rcx, rdx, rsi, rdi, r8, r9;
};

void AppendRule(CrashBuffer* b);  // 80 '=' and a line feed
// The report's first part: title, facts, registers, the breadcrumb section and the empty lines around it.
void AppendReportHeader(CrashBuffer* b, const CrashFacts* facts, const BreadcrumbRing* ring);
// "  #NN 0x<16 digits> (<module>+0x<offset>)"
void AppendFrameLine(CrashBuffer* b, i32 index, u64 address, const char* module, u64 offset);
// The per-crash file name: folder, "/crash-YYYYMMDD-hhmmss-PID", extension.
void AppendCrashFileName(CrashBuffer* b, const char* folder, const CrashFacts* facts, const char* extension);
