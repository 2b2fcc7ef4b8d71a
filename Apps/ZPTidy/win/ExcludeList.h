// The exclusion list's text rules: the entries of excludes.txt (one per line, a folder or file path, or
// a cleaning rule id) and the snapshot a scan matches against.
#pragma once
#include "NClasses/NString.h"

constexpr i32 kMaxExcludes = 256;
constexpr i32 kMaxExcludeLength = 512;
constexpr i32 kMaxExcludeFileBytes = 262144;

// The text without leading and trailing blanks, tabs, CR and LF; empty when nothing is left or more than
// 512 bytes are left.
NString TrimEntry(const char* text, i32 length);
// A path holds one of '%', '/', ':', '\' or '~'; anything else is a rule id.
bool IsPathEntry(const char* entry);
// The entries of a file's bytes, split at LF, in file order: empty lines, comments ('#'), lines over 512
// bytes and byte-equal repeats are skipped; at most 256 are stored into out. Returns the number stored.
i32 ParseExcludeText(const char* data, i32 length, NString* out);
// {"items":[{"value":...,"isRule":...},...],"count":N}
NString ExcludeListJson(const NString* entries, i32 count);
// What a path entry matches: the entry with its variables expanded, or as written when they do not
// expand.
NString ExpandExcludePath(const char* entry);

// A scan's copy of the exclusions, taken once when the scan starts (ExcludeSetLoad) so that the checks
// of every visited file cost no file-system work and no lock. Changes made during the scan are seen by
// the next one.
struct NExcludeSet {
  NString paths[kMaxExcludes];  // expanded path entries
  NString rules[kMaxExcludes];  // rule ids
  i32 pathCount;
  i32 ruleCount;
};

void ExcludeSetInit(NExcludeSet* set);
void ExcludeSetRelease(NExcludeSet* set);
// Adds one entry (path or rule id by its text); false when the set is full or the entry empty.
bool ExcludeSetAdd(NExcludeSet* set, const char* entry);
// Some path entry covers path (at a separator boundary or as the whole path, ASCII case and '/' folded).
bool ExcludeSetHasPath(const NExcludeSet* set, const char* path);
// Some rule-id entry equals id byte for byte.
bool ExcludeSetHasRule(const NExcludeSet* set, const char* id);
