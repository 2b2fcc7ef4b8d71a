// Opening a file only to read it (the duplicate finder's fingerprints and hashes), by any length of
// path, and telling which file on which volume a handle reads, so that two names of one file (hard
// links) are never taken for two copies.
#pragma once
#include "NClasses/NFileHandle.h"

struct NFileIdentity {
  u64 volume;  // volume serial number
  u64 index;   // file index within the volume
};

// Shared for read, write and delete; paths beyond the classic limit are opened through their long form.
bool ReadOnlyFileOpen(NFileHandle* h, const char* path);
// False when the system cannot tell.
bool ReadOnlyFileIdentity(const NFileHandle* h, NFileIdentity* out);
