// Names in a folder, optionally with everything below it, as a list of relative paths.
#pragma once
#include "NPath.h"
#include "NPropList.h"

enum NListMode {
  kListFiles = 0,
  kListDirectories = 1,
  kListBoth = 2,
};

// Relative paths (backslashes) as NString items in the system's listing order, a directory's own items
// right after it; names beginning with "." are left out. Recursion goes at most 64 levels down and
// never into a link or junction, which is listed by name only. Unreadable folders add nothing. The
// caller releases the list; null only when the list cannot be created; a null or empty path gives an
// empty list.
NPropList* ListDirectory(const char* path, i32 mode, bool recursive);

inline NPropList* ListDirectory(const NString* path, i32 mode, bool recursive) {
  return ListDirectory(PathCStr(path), mode, recursive);
}
