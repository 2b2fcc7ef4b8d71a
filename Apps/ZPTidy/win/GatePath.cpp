/*
 * Rewrites a path into one canonical text form, working on the text alone. Separators are unified
 * first, then device prefixes are dropped, the root is written, and the remaining names are
 * collected as spans and joined. The order matters: the prefix and root tests look for '\' only.
 */
#include "GatePath.h"

#include <string.h>

#include "NClasses/NMemory.h"

namespace {
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Drops the device prefixes; the text already uses '\' only.
const char* SkipDevicePrefix(const char* p, bool* unc) {
  *unc = false;
  for (;;) {
    // The UNC forms are tested first, since the shorter prefixes below match their beginning too
    // and would leave "UNC" as an ordinary name.
    if (StartsWith(p, "\\\\?\\UNC\\") || StartsWith(p, "\\\\.\\UNC\\")) {
      *unc = true;
      return p + 8;
    }
    if (StartsWith(p, "\\\\?\\") || StartsWith(p, "\\\\.\\") || StartsWith(p, "\\??\\")) {
      p += 4;
      continue;
    }
    return p;
  }
}

// An offset and length within the text after its root. No characters are copied, so slashed must
// outlive the segments.
struct Segment {
  i32 start;
  i32 length;
};
}  // namespace

NString GateCanonicalPath(const char* path) {
  if (!path || !*path) return StringNull();
  NString slashed = StringFromCStr(path);
  char* w = StringChars(&slashed);
  for (i32 i = 0, n = StringLength(&slashed); i < n; ++i) {
    if (w[i] == '/') w[i] = '\\';
  }
  bool unc = false;
  const char* p = SkipDevicePrefix(StringData(&slashed), &unc);

  NString out = StringNull();
  if (unc) {
    StringAppendCStr(&out, "\\\\");
  } else if (IsAsciiLetter(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == 0)) {
    StringAppendData(&out, p, 2);
    StringAppendChar(&out, '\\');
    p += 2;
  } else if (p[0] == '\\' && p[1] == '\\') {
    StringAppendCStr(&out, "\\\\");
    unc = true;
  } else if (p[0] == '\\') {
    StringAppendChar(&out, '\\');
  }

  // Segments are spans of the source text, kept so that ".." can pop one (never into the root). A UNC
  // root keeps its server and share as its first two segments, so ".." cannot climb above them.
  i32 n = static_cast<i32>(strlen(p));
  // Each name needs at least one character and a separator between it and the next, so n
  // characters hold at most (n + 1) / 2 names: "a\b\c" has n = 5 and room for 3. The added 1 also
  // avoids a zero-sized request.
  Segment* segments = static_cast<Segment*>(MemAlloc(sizeof(Segment) * static_cast<size_t>(n / 2 + 1)));
  if (!segments) {
    StringRelease(&slashed);
    StringRelease(&out);
    return StringNull();
  }
  i32 count = 0;
  i32 fixed = unc ? 2 : 0;
  i32 i = 0;
  while (i < n) {
    while (i < n && p[i] == '\\') ++i;
    i32 start = i;
    while (i < n && p[i] != '\\') ++i;
    i32 length = i - start;
    if (length == 0) break;
    if (length == 1 && p[start] == '.') continue;
    if (length == 2 && p[start] == '.' && p[start + 1] == '.') {
      // For "C:\a\..\..\b" the first ".." removes a, the second finds nothing to remove, and the
      // result is "C:\b".
      if (count > fixed) --count;
      continue;
    }
    const char* colon = static_cast<const char*>(memchr(p + start, ':', static_cast<size_t>(length)));
    // The stream name goes before the trailing dots and spaces: "name.:s" becomes "name." and then
    // "name". In the other order the dot would remain.
    if (colon) length = static_cast<i32>(colon - (p + start));
    while (length > 0 && (p[start + length - 1] == '.' || p[start + length - 1] == ' ')) --length;
    // A name of three dots passes the tests for "." and ".." above, is trimmed to nothing and is
    // dropped here.
    if (length == 0) continue;
    segments[count++] = Segment{start, length};
  }
  for (i32 k = 0; k < count; ++k) {
    i32 have = StringLength(&out);
    // The root already ends in a separator and a relative path starts empty, so neither gets an
    // extra one before its first name.
    if (have > 0 && StringData(&out)[have - 1] != '\\') StringAppendChar(&out, '\\');
    StringAppendData(&out, p + segments[k].start, segments[k].length);
  }
  MemFree(segments);
  StringRelease(&slashed);
  return out;
}
