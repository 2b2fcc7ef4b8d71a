/*
 * Builds a request head in a fixed buffer: HttpHeadFormat writes the start, the append functions
 * add to it, and HttpHeadWipe clears it. Appends check the room first, so a refused one leaves the
 * head as it was.
 */
#include "NHttpHead.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "NClasses/NClock.h"
#include "NCookieJar.h"

void HttpHeadInit(NHttpHead* h, i32 capacity) {
  h->length = 0;
  h->capacity = capacity > 0 && capacity <= kHttpHeadMax ? capacity : kHttpHeadMax;
}

bool HttpHeadAppend(NHttpHead* h, const char* text, i32 n, i32 spare) {
  if (n < 0 || h->length + n > h->capacity - spare) return false;
  memcpy(h->bytes + h->length, text, n);
  h->length += n;
  return true;
}

bool HttpHeadAppendCStr(NHttpHead* h, const char* text, i32 spare) {
  return HttpHeadAppend(h, text, static_cast<i32>(strlen(text)), spare);
}

bool HttpHeadFormat(NHttpHead* h, const char* format, ...) {
  va_list args;
  va_start(args, format);
  i32 n = vsnprintf(h->bytes, h->capacity, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, so a value at or above the capacity means the text was
  // cut.
  if (n <= 0 || n >= h->capacity) return false;
  h->length = n;
  return true;
}

void HttpHeadWipe(NHttpHead* h) {
  // Clears the whole buffer, not just length bytes, since a failed format leaves text without
  // setting the length. The volatile pointer keeps the stores from being optimized away.
  volatile char* p = h->bytes;
  for (i32 i = 0; i < kHttpHeadMax; ++i) p[i] = 0;
  h->length = 0;
}

void HttpHostValue(char* out, i32 capacity, const char* host, u16 port, u16 defaultPort) {
  bool v6 = strchr(host, ':') != nullptr;
  if (port == defaultPort) snprintf(out, capacity, "%s%s%s", v6 ? "[" : "", host, v6 ? "]" : "");
  else snprintf(out, capacity, "%s%s%s:%u", v6 ? "[" : "", host, v6 ? "]" : "", port);
}

bool HttpHeadAppendCookie(NHttpHead* h, NCookieJar* jar, const char* host, const char* path, bool secure,
                          i32 spare) {
  NString cookie = StringNull();
  CookieHeaderFor(jar, &cookie, host, path, secure, NowUnixSeconds());
  i32 n = StringLength(&cookie);
  // Counts all three pieces up front (8 for the name, 2 for the line end), so the appends below
  // cannot stop halfway.
  bool fits = n == 0 || h->length + 8 + n + 2 <= h->capacity - spare;
  if (n > 0 && fits) {
    HttpHeadAppend(h, "Cookie: ", 8, spare);
    HttpHeadAppend(h, StringData(&cookie), n, spare);
    HttpHeadAppend(h, "\r\n", 2, spare);
  }
  StringSecureClear(&cookie);
  StringRelease(&cookie);
  return fits;
}
