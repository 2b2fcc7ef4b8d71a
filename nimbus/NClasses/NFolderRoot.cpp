#include "NFolderRoot.h"

#include <string.h>

namespace {
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }
inline char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c == '/' ? '\\' : c; }
inline bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

i32 FolderRootSplit(const char* relative, NString* out, i32 max) {
  if (!relative || !*relative) return -1;
  i32 count = 0;
  const char* p = relative;
  for (;;) {
    const char* end = p;
    while (*end && !IsSeparator(*end)) ++end;
    if (count == max) {
      for (i32 i = 0; i < count; ++i) StringRelease(&out[i]);
      return -1;
    }
    NString segment = StringFromData(p, static_cast<i32>(end - p));
    if (!FileAtNameValid(StringData(&segment))) {
      StringRelease(&segment);
      for (i32 i = 0; i < count; ++i) StringRelease(&out[i]);
      return -1;
    }
    out[count++] = segment;
    if (!*end) break;
    p = end + 1;
  }
  return count;
}

NString FolderRootLongForm(const char* path) {
  if (!path) return StringNull();
  const char* p = path;
  if (strncmp(p, "\\\\?\\", 4) == 0) p += 4;
  if (!IsLetter(p[0]) || p[1] != ':' || !IsSeparator(p[2])) return StringNull();
  NString out = StringFromCStr("\\\\?\\");
  StringAppendData(&out, p, 2);
  // The segments after the drive, each one a plain name: the long form is not normalised by the system,
  // so "." and ".." would be looked up as names.
  const char* s = p + 3;
  while (*s) {
    const char* end = s;
    while (*end && !IsSeparator(*end)) ++end;
    if (end == s) {
      if (*end && end[1]) {  // an empty segment inside the path (a trailing separator is cut)
        StringRelease(&out);
        return StringNull();
      }
      break;
    }
    NString segment = StringFromData(s, static_cast<i32>(end - s));
    bool valid = FileAtNameValid(StringData(&segment));
    if (valid) {
      StringAppendChar(&out, '\\');
      StringAppend(&out, &segment);
    }
    StringRelease(&segment);
    if (!valid) {
      StringRelease(&out);
      return StringNull();
    }
    s = *end ? end + 1 : end;
  }
  if (StringLength(&out) == 6) StringAppendChar(&out, '\\');  // the drive root keeps its separator
  return out;
}

bool FolderRootSamePath(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (Fold(*a) != Fold(*b)) return false;
  return *a == 0 && *b == 0;
}
