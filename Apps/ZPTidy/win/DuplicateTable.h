// The duplicate finder's table: the largest files under the scanned folder, narrowed step by step to
// those that agree in size, in a head-and-tail fingerprint and in SHA-256, and written out in groups.
#pragma once
#include "NClasses/NString.h"
#include "ReadOnlyFile.h"

constexpr i32 kDuplicateSlots = 2048;
constexpr i32 kDuplicateGroups = 80;
constexpr i32 kDuplicateGroupFiles = 64;
constexpr u64 kDefaultDuplicateMin = 1048576;

struct NDuplicateSlot {
  NString path;  // kept whole: a cut path could name another file
  NString name;
  u64 size;
  i64 modified;
  u64 fingerprint;
  NFileIdentity identity;
  u8 hasIdentity;
  u8 candidate;
  char sha256[65];  // 64 lower-case hex digits, or empty before hashing
};

struct NDuplicateTable {
  NDuplicateSlot* slots;  // kDuplicateSlots of them
  i32 count;
  u64 minimum;
  bool dropped;  // a file was left out because the table was full
};

// minimum 0 means 1 MiB. False when the slots cannot be allocated.
bool DuplicateTableInit(NDuplicateTable* t, u64 minimum);
void DuplicateTableRelease(NDuplicateTable* t);
// Keeps the largest files: a full table replaces its smallest slot (the first of equal ones) only with
// a larger file.
void DuplicateTableAdd(NDuplicateTable* t, const char* path, const char* name, u64 size, i64 modified);
// Largest first (equal sizes keep their order); a slot is a candidate when a neighbour has its size.
void DuplicateTableMarkSizes(NDuplicateTable* t);
// Of candidates that are one file (same volume and file index), only the first stays a candidate.
void DuplicateTableDropSameFile(NDuplicateTable* t);
// A candidate without another of the same size and fingerprint stops being one.
void DuplicateTableDropLoneFingerprints(NDuplicateTable* t);

struct NDuplicateSummary {
  i32 groups;
  i32 duplicateFiles;
  u64 wastedBytes;
  bool groupsCut;  // hashed candidates were left over when the group limit was reached
};
// Appends the groups as JSON array elements ("{...},{...}") and fills summary.
void DuplicateTableWriteGroups(NDuplicateTable* t, NString* out, NDuplicateSummary* summary);
