#include "VerifiedFile.h"

#include <string.h>

#include "NClasses/NUtfConvert.h"
#include "PathCompare.h"

namespace {
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Segments of s from start on: none empty, "." or "..".
bool SegmentsPlain(const char* s) {
  const char* p = s;
  for (;;) {
    const char* e = p;
    while (*e && !IsPathSeparator(*e)) ++e;
    i32 n = static_cast<i32>(e - p);
    if (n == 0 && *e) return false;  // a doubled separator
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
    if (!*e) return true;
    p = e + 1;
  }
}
}  // namespace

i64 Utf16UnitCount(const char* text) {
  if (!text) return -1;
  i64 units = 0;
  i32 n = static_cast<i32>(strlen(text));
  for (i32 i = 0; i < n;) {
    u32 cp = 0;
    i32 used = Utf8DecodeChar(text + i, n - i, &cp);
    if (used <= 0) return -1;
    // The decoder answers ill-formed bytes with U+FFFD; only its own three-byte encoding is real text.
    if (cp == 0xFFFD && (used != 3 || static_cast<u8>(text[i]) != 0xEF)) return -1;
    units += cp >= 0x10000 ? 2 : 1;
    i += used;
  }
  return units;
}

NString LongFormOf(const char* path) {
  if (!path) return StringNull();
  const char* rest = nullptr;
  NString out = StringNull();
  if ((path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') && path[2] == '?' &&
      (path[3] == '\\' || path[3] == '/')) {
    path += 4;  // already long: judge what follows it like any drive path
  }
  if (IsAsciiLetter(path[0]) && path[1] == ':' && IsPathSeparator(path[2])) {
    out = StringFromCStr("\\\\?\\");
    StringAppendData(&out, path, 3);
    rest = path + 3;
  } else if (IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && path[2] && path[2] != '?' && path[2] != '.' &&
             !IsPathSeparator(path[2])) {
    out = StringFromCStr("\\\\?\\UNC\\");
    rest = path + 2;
  } else {
    return StringNull();
  }
  // A trailing separator is allowed on a folder; anything else must be plain segments.
  i32 n = static_cast<i32>(strlen(rest));
  while (n > 0 && IsPathSeparator(rest[n - 1])) --n;
  NString body = StringFromData(rest, n);
  bool plain = n == 0 || SegmentsPlain(StringData(&body));
  if (plain) StringAppend(&out, &body);
  StringRelease(&body);
  if (!plain) {
    StringRelease(&out);
    return StringNull();
  }
  char* chars = StringChars(&out);
  for (i32 i = 0; i < StringLength(&out); ++i)
    if (chars[i] == '/') chars[i] = '\\';
  i64 units = Utf16UnitCount(StringData(&out));
  if (units < 0 || units >= kMaxPathUnits) StringRelease(&out);
  return out;
}


NString RelativePathBelow(const char* folderText, const char* path) {
  if (!folderText || !path) return StringNull();
  i32 n = static_cast<i32>(strlen(folderText));
  while (n > 3 && IsPathSeparator(folderText[n - 1])) --n;
  if (n == 0 || static_cast<i32>(strlen(path)) <= n || !PathPrefixEqualsNoCase(path, folderText, n)) {
    return StringNull();
  }
  const char* rest = path + n;
  if (!IsPathSeparator(folderText[n - 1])) {
    if (!IsPathSeparator(*rest)) return StringNull();
    ++rest;
  }
  return StringFromCStr(rest);
}

bool FinalPathMatches(const char* plainFinal, const char* expected) {
  if (!plainFinal || !expected || !*plainFinal) return false;
  return PathEqualsNoCaseSep(plainFinal, expected);
}

bool SplitVolumeRoot(const char* longForm, NString* root, NString* rest) {
  StringRelease(root);
  StringRelease(rest);
  if (!longForm || strncmp(longForm, "\\\\?\\", 4) != 0) return false;
  const char* p = longForm + 4;
  const char* after = nullptr;
  if (IsAsciiLetter(p[0]) && p[1] == ':' && p[2] == '\\') {
    after = p + 3;
  } else if (strncmp(p, "UNC\\", 4) == 0) {
    // \\?\UNC\server\share\ : the share is the root.
    const char* server = p + 4;
    const char* share = strchr(server, '\\');
    if (!share || share == server || !share[1] || share[1] == '\\') return false;
    const char* end = strchr(share + 1, '\\');
    after = end ? end + 1 : share + 1 + strlen(share + 1);
    if (!end) {
      *root = StringFromCStr(longForm);
      StringAppendChar(root, '\\');
      *rest = StringNull();
      return true;
    }
  } else {
    return false;
  }
  *root = StringFromData(longForm, static_cast<i32>(after - longForm));
  *rest = StringFromCStr(after);
  return true;
}
