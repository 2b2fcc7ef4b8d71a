// What the system-drive cleanup asks the system about one rule path: whether it is there and what it
// is, and how full the Recycle Bin is.
#pragma once
#include "NClasses/NString.h"

struct NPathLookup {
  u8 isDirectory;
  u8 isLink;  // any reparse point: never walked
  u64 size;   // a file's length
};

// By the entry's attributes, else by a directory search for it (an open paging file has attributes
// that cannot be read but is listed in its folder). False when neither finds it.
bool LookUpRulePath(const char* path, NPathLookup* out);
// Size and item count of the Recycle Bin of the drive root; false when the shell cannot tell.
bool QueryRecycleBin(const char* root, u64* bytes, u64* items);
