/*
 * Answers the questions of ReadOnlyFile.h with fstat on the handle and lstat on the path. Nothing
 * is remembered between files here: the scan variant ignores its scan, and volume and index are
 * each cut from a full identity.
 */
#include <sys/stat.h>

#include "ReadOnlyFile.h"

bool ReadOnlyFileOpen(NFileHandle* h, const char* path) { return FileOpenRead(h, path); }

bool ReadOnlyFileIdentity(const NFileHandle* h, NFileIdentity* out) {
  struct stat st;
  if (h->value < 0 || fstat(static_cast<int>(h->value), &st) != 0) return false;
  out->volume = static_cast<u64>(st.st_dev);
  out->index = static_cast<u64>(st.st_ino);
  return true;
}

// lstat does not follow a link in the last part of path, so a link there is seen as one and
// refused; links among the folders above are followed.
bool ReadOnlyFileIsItself(const NFileHandle* h, const char* path) {
  struct stat st;
  return h->value >= 0 && lstat(path, &st) == 0 && !S_ISLNK(st.st_mode);
}

bool ReadOnlyFileIsItselfIn(NReadOnlyScan*, const NFileHandle* h, const char* path) { return ReadOnlyFileIsItself(h, path); }

bool ReadOnlyFileVolume(const NFileHandle* h, u64* volume) {
  NFileIdentity identity;
  if (!ReadOnlyFileIdentity(h, &identity)) return false;
  *volume = identity.volume;
  return true;
}

bool ReadOnlyFileIndex(const NFileHandle* h, u64* index) {
  NFileIdentity identity;
  if (!ReadOnlyFileIdentity(h, &identity)) return false;
  *index = identity.index;
  return true;
}
