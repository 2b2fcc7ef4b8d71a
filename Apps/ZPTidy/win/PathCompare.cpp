/*
 * Compares paths purely as text, without asking the disk, so a folder's 8.3 and long names count
 * as different.
 */
#include "PathCompare.h"

#include <string.h>

// "C:\Data\\" gives 7 and "C:\" gives 2, while a lone "\" keeps its one character.
i32 PathCutLength(const char* text) {
  i32 n = text ? static_cast<i32>(strlen(text)) : 0;
  while (n > 1 && PathTextIsSeparator(text[n - 1])) --n;
  return n;
}

bool PathPrefixEqualsNoCase(const char* a, const char* b, i32 n) {
  for (i32 i = 0; i < n; ++i) {
    if (PathTextFold(a[i]) != PathTextFold(b[i])) return false;
  }
  return true;
}

// Null and empty text both have length 0 and so compare equal.
bool PathEqualsNoCase(const char* a, const char* b) {
  i32 na = PathCutLength(a), nb = PathCutLength(b);
  if (na != nb) return false;
  return na == 0 || PathPrefixEqualsNoCase(a, b, na);
}

bool PathHasPrefix(const char* path, const char* prefix) {
  i32 np = PathCutLength(path), nq = PathCutLength(prefix);
  if (nq == 0 || nq > np) return false;
  if (!PathPrefixEqualsNoCase(path, prefix, nq)) return false;
  // When the lengths differ, nq is below np, so path[nq] lies within the path.
  return np == nq || PathTextIsSeparator(path[nq]);
}

bool PathEqualsNoCaseSep(const char* a, const char* b) {
  if (!a || !b) return false;
  size_t na = strlen(a);
  return na == strlen(b) && PathPrefixEqualsNoCase(a, b, static_cast<i32>(na));
}
