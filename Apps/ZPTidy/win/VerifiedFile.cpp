/*
 * Cuts a folder's text off the front of a path, ignoring case, by comparing text alone.
 */
#include "VerifiedFile.h"

#include <string.h>

#include "PathCompare.h"

NString RelativePathBelow(const char* folderText, const char* path) {
  if (!folderText || !path) return StringNull();
  i32 n = PathTextTrimmedLength(folderText);
  if (n == 0 || static_cast<i32>(strlen(path)) <= n || !PathPrefixEqualsNoCase(path, folderText, n)) {
    return StringNull();
  }
  const char* rest = path + n;
  if (!PathTextIsSeparator(folderText[n - 1])) {
    // Keeps "C:\ab" from passing as lying below "C:\a".
    if (!PathTextIsSeparator(*rest)) return StringNull();
    ++rest;
  }
  return StringFromCStr(rest);
}
