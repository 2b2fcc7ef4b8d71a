// Opening a file only to read it (the duplicate finder's fingerprints and hashes), by any length of
// path, and telling which file on which volume a handle reads, so that two names of one file (hard
// links) are never taken for two copies.
#pragma once
#include "NClasses/NFileAt.h"
#include "NClasses/NFileHandle.h"

// Shared for read, write and delete; paths beyond the classic limit are opened through their long form.
bool ReadOnlyFileOpen(NFileHandle* h, const char* path);
// False when the system cannot tell.
bool ReadOnlyFileIdentity(const NFileHandle* h, NFileIdentity* out);
// The handle reads the entry named by path itself, not what a link there points at: its final path is
// its folder's final path and its own name. (Under Wine a link to a file looks like a plain file.)
bool ReadOnlyFileIsItself(const NFileHandle* h, const char* path);
