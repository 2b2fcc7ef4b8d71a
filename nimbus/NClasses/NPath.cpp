#include "NPath.h"

#include <string.h>

static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

static bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "X:" alone is drive-relative, so only a drive followed by a separator and more counts as absolute.
static bool IsAbsolute(const char* p, size_t n) {
  if (n > 0 && IsSeparator(p[0])) return true;
  return n > 2 && IsAsciiLetter(p[0]) && p[1] == ':' && IsSeparator(p[2]);
}

NString PathJoin(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  size_t na = strlen(a), nb = strlen(b);
  if (nb == 0) return StringFromCStr(a);
  if (na == 0 || IsAbsolute(b, nb)) return StringFromCStr(b);
  NString out = StringFromCStr(a);
  // A Windows folder gets a backslash: the path may be shown to the user or handed to the shell, which
  // reads "/" as the start of a switch ("explorer /select," opens the wrong folder).
  if (!IsSeparator(a[na - 1])) StringAppendChar(&out, strchr(a, '\\') ? '\\' : '/');
  StringAppendCStr(&out, b);
  return out;
}

NString PathAppendName(const NString* folder, const char* name) {
  NString out = StringCopy(folder);
  i32 n = StringLength(&out);
  if (n > 0 && !IsSeparator(StringData(&out)[n - 1])) StringAppendChar(&out, '\\');
  StringAppendCStr(&out, name ? name : "");
  return out;
}

static const char* LastSeparator(const char* p) {
  const char* last = nullptr;
  for (; *p; ++p) {
    if (IsSeparator(*p)) last = p;
  }
  return last;
}

NString PathBaseName(const char* path) {
  if (!path || !*path) return StringNull();
  const char* last = LastSeparator(path);
  return StringFromCStr(last ? last + 1 : path);
}

NString PathDirName(const char* path) {
  if (!path) return StringNull();
  const char* last = LastSeparator(path);
  if (!last) return StringNull();
  return StringFromData(path, static_cast<i32>(last - path + 1));
}

const char* PathCStr(const NString* path) {
  if (!path) return nullptr;
  i32 n = StringLength(path);
  const char* p = StringData(path);
  if (memchr(p, 0, static_cast<size_t>(n))) return nullptr;
  return p;
}
