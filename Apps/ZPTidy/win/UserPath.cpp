/*
 * Cleans typed path text in a single copy: leading blanks are skipped before copying, and
 * separators are turned before the tail loop, which tests only for '\'.
 */
#include "UserPath.h"

namespace {
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

NString NormalizeUserPath(const NString* path) {
  i32 n = path ? StringLength(path) : 0;
  if (n == 0) return StringNull();
  const char* p = StringData(path);
  i32 start = 0;
  while (start < n && IsBlank(p[start])) ++start;
  NString out = StringFromData(p + start, n - start);
  i32 len = StringLength(&out);
  if (len == 0) return out;
  // A fresh record from StringFromData is unique, so it may be edited in place.
  char* w = StringChars(&out);
  for (i32 i = 0; i < len; ++i) {
    if (w[i] == '/') w[i] = '\\';
  }
  for (;;) {
    if (len > 0 && IsBlank(w[len - 1])) {
      --len;
    } else if (len >= 4 && w[len - 1] == '\\') {
      --len;
    } else {
      break;
    }
  }
  StringSetLength(&out, len);
  if (len == 2 && StringData(&out)[1] == ':') StringAppendChar(&out, '\\');
  return out;
}
