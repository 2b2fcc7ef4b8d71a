#include "NFileAt.h"

#include <string.h>

#include "NUtfConvert.h"

namespace {
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }
}  // namespace

bool FileAtNameValid(const char* name) {
  if (!name || !*name) return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  i32 n = static_cast<i32>(strlen(name));
  i32 units = 0;
  for (i32 i = 0; i < n;) {
    char c = name[i];
    if (IsSeparator(c) || c == ':') return false;
    u32 cp = 0;
    i32 used = Utf8DecodeChar(name + i, n - i, &cp);
    // Ill-formed bytes would reach the system as U+FFFD and name another entry than the text says.
    if (used <= 0 || (cp == 0xFFFD && (used != 3 || static_cast<u8>(c) != 0xEF))) return false;
    units += cp >= 0x10000 ? 2 : 1;
    i += used;
  }
  return units <= 255;
}

NString FileAtPlainPath(const char* finalPath) {
  if (!finalPath) return StringNull();
  NString out = StringNull();
  if (strncmp(finalPath, "\\\\?\\UNC\\", 8) == 0) {
    out = StringFromCStr("\\\\");
    StringAppendCStr(&out, finalPath + 8);
  } else if (strncmp(finalPath, "\\\\?\\", 4) == 0) {
    out = StringFromCStr(finalPath + 4);
  } else {
    out = StringFromCStr(finalPath);
  }
  i32 n = StringLength(&out);
  while (n > 3 && IsSeparator(StringData(&out)[n - 1])) --n;
  if (n != StringLength(&out)) {
    NString cut = StringLeft(&out, n);
    StringRelease(&out);
    out = cut;
  }
  return out;
}
