// The keys that seal quarantine indexes (QuarantineSeal.h). An elevated program seals with the machine's
// key: 32 random bytes kept under HKEY_LOCAL_MACHINE in a key whose access list grants only SYSTEM and
// the administrators, and there only as a blob protected by the system for this machine (DPAPI, machine
// scope), so the bytes lie in the clear in nothing a standard user can read, and no standard user can
// replace them. Several may exist (two programs that found none at the same moment each made one); each
// run names the one it used. A program without elevation cannot read that key and seals with the public
// key of the user scope.
#pragma once
#include "QuarantineSeal.h"

// The key new runs are sealed with: the machine's (made on first use) when the process is elevated and the
// store answers, else the user scope's.
void QuarantineKeyForNewRun(NRunKey* out);
// The key a run's seal names; false when this process cannot have it (the machine's key without
// elevation, or an id the store does not hold).
bool QuarantineKeyFind(i32 scope, const char* id, NRunKey* out);
// The process runs elevated (the machine's key is the one that counts for its restores).
bool QuarantineRunsElevated();
