// Whole-file replacement through a uniquely named temporary file and a replacing rename: readers see
// the old content or the new one, never a mix, and a failure leaves the old file as it was.
#pragma once
#include "NPath.h"

// False for a null or empty path, or null data with a non-zero length. The temporary file ("<path>.tmp-"
// and 32 random hex digits, created exclusively) is removed on every failure after it was created.
bool WriteFileAtomic(const char* path, const void* data, u32 length);

inline bool WriteFileAtomic(const NString* path, const void* data, u32 length) {
  return WriteFileAtomic(PathCStr(path), data, length);
}
