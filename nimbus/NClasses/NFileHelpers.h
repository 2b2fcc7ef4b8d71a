// Small tests and removals on UTF-8 paths over the POSIX-like file functions. All are false for a null
// or empty path.
#pragma once
#include "NPath.h"

bool PathExists(const char* path);       // a file or directory; links followed, so a dangling one is absent
bool IsDirectory(const char* path);      // links followed
bool EnsureDirectory(const char* path);  // one level: created, or already a directory
bool DeleteFileUtf8(const char* path);
bool RemoveDir(const char* path);        // empty directories only

// The same for paths held in an NString; a text holding a NUL is refused.
inline bool PathExists(const NString* path) { return PathExists(PathCStr(path)); }
inline bool IsDirectory(const NString* path) { return IsDirectory(PathCStr(path)); }
inline bool EnsureDirectory(const NString* path) { return EnsureDirectory(PathCStr(path)); }
inline bool DeleteFileUtf8(const NString* path) { return DeleteFileUtf8(PathCStr(path)); }
inline bool RemoveDir(const NString* path) { return RemoveDir(PathCStr(path)); }
