/*
 * Checks entry names by their text alone and strips the long-path prefix from final paths.
 */
#include "NFileAt.h"

#include <string.h>

#include "NPathText.h"

bool FileAtNameValid(const char* name) {
  if (!name || !*name) return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  if (strpbrk(name, "\\/:")) return false;
  i64 units = PathTextUtf16Units(name);
  return units > 0 && units <= 255;
}

NString FileAtPlainPath(const char* finalPath) {
  if (!finalPath) return StringNull();
  NString out = StringNull();
  // Tested before the shorter prefix, which it also matches: "\\?\UNC\srv\a" must give "\\srv\a",
  // not "UNC\srv\a".
  if (strncmp(finalPath, "\\\\?\\UNC\\", 8) == 0) {
    out = StringFromCStr("\\\\");
    StringAppendCStr(&out, finalPath + 8);
  } else if (strncmp(finalPath, "\\\\?\\", 4) == 0) {
    out = StringFromCStr(finalPath + 4);
  } else {
    out = StringFromCStr(finalPath);
  }
  PathTextTrimIn(&out);
  return out;
}
