/*
 * Settles the question from the path's text first and from the probe only afterwards, so text
 * without a drive letter, colon and separator costs no system query.
 */
#include "MissingPath.h"

namespace {
bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

bool IsMissingOnFixedDriveWith(const char* path, const NPathProbe* probe) {
  if (!path || !probe) return false;
  NString text = StringFromCStr(path);
  bool missing = false;
  i32 n = StringLength(&text);
  const char* s = StringData(&text);
  // "C:\a" is the shortest form that passes. The text must be unshared before its slashes are
  // rewritten in place.
  if (n >= 4 && IsDriveLetter(s[0]) && s[1] == ':' && (s[2] == '\\' || s[2] == '/') &&
      probe->isFixedDrive(probe->user, s[0]) && StringMakeUnique(&text)) {
    char* w = StringChars(&text);
    for (i32 i = 0; i < n; ++i) {
      if (w[i] == '/') w[i] = '\\';
    }
    missing = probe->pathState(probe->user, w) == kPathNotFound;
  }
  StringRelease(&text);
  return missing;
}
