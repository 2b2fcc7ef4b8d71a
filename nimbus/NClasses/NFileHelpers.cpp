/*
 * Small path tests and removals in which Given runs first, so the Fs functions are not reached
 * with a null or empty path.
 */
#include "NFileHelpers.h"

#include "NFileSystem.h"

static bool Given(const char* path) { return path && *path; }

bool PathExists(const char* path) {
  NFileInfo info;
  return Given(path) && FsStat(path, &info);
}

bool IsDirectory(const char* path) {
  NFileInfo info;
  return Given(path) && FsStat(path, &info) && info.isDirectory;
}

// FsMkdir also fails when the directory exists, which IsDirectory then settles; a plain file of
// that name gives false.
bool EnsureDirectory(const char* path) { return Given(path) && (FsMkdir(path) || IsDirectory(path)); }

bool DeleteFileUtf8(const char* path) { return Given(path) && FsDelete(path); }

bool RemoveDir(const char* path) { return Given(path) && FsRmdir(path); }
