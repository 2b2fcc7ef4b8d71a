// The exclusion list in "<data folder>\data\excludes.txt" and its process-wide cache. The cache is read
// again only after a write through this file or when the data folder changes; edits by other programs
// are not seen while it stays valid.
#pragma once
#include "ExcludeList.h"

NString ExcludesFilePath();  // its text; the file is read and written through DataFolderOpen
// Fills the cache when needed and copies at most max entry texts into out (the caller releases them).
i32 LoadExcludes(NString* out, i32 max);
// Single queries; each works out the file path. A scan takes an NExcludeSet once instead.
bool IsPathExcluded(const char* path);
bool IsRuleExcluded(const char* id);
// The scan's snapshot of the current list.
void ExcludeSetLoad(NExcludeSet* set);

NString ListExcludes();
// True when the entry is in the list afterwards (also when it already was).
bool AddExclude(const char* text);
// Rewrites the file without the entry (also when it was not listed); the write's result.
bool RemoveExclude(const char* text);
// Writes the non-empty entries, each followed by LF, atomically, then invalidates the cache.
bool SaveExcludes(const NString* entries, i32 count);
