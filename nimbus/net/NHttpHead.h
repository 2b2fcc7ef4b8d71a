// NHttpHead: a request head under construction in a fixed buffer on the task's stack. It may hold
// cookies and credentials, so whoever formats one wipes it on every way out.
#pragma once
#include "NClasses/NTypes.h"

constexpr i32 kHttpHeadMax = 8192;

struct NHttpHead {
  char bytes[kHttpHeadMax];
  i32 length;
  i32 capacity;  // at most kHttpHeadMax
};

void HttpHeadInit(NHttpHead* head, i32 capacity);
// Appends when the head stays `spare` bytes below its capacity; false (head unchanged) otherwise.
bool HttpHeadAppend(NHttpHead* head, const char* text, i32 length, i32 spare);
bool HttpHeadAppendCStr(NHttpHead* head, const char* text, i32 spare);
// Formats the start of the head; false when the result is empty or does not fit.
bool HttpHeadFormat(NHttpHead* head, const char* format, ...) __attribute__((format(printf, 2, 3)));
void HttpHeadWipe(NHttpHead* head);
// The Host value: the host ("[" "]" around one holding a ":"), then ":" and the port unless it is the
// scheme's default.
void HttpHostValue(char* out, i32 capacity, const char* host, u16 port, u16 defaultPort);
struct NCookieJar;
// Appends "Cookie: " and the jar's value for host and path when there is one and it fits `spare` bytes
// below the capacity; false (head unchanged) when it does not fit. The value is wiped after use.
bool HttpHeadAppendCookie(NHttpHead* head, NCookieJar* jar, const char* host, const char* path, bool secure,
                          i32 spare);
