// The keys that seal quarantine runs (QuarantineSeal.h). An elevated program seals with the machine's
// key: 32 random bytes kept under HKEY_LOCAL_MACHINE in a key whose owner is the administrators and
// whose access list grants only SYSTEM and the administrators, and there only as a blob protected by the
// system for this machine (DPAPI, machine scope), so the bytes lie in the clear in nothing a standard
// user can read, and no standard user can replace them. Several may exist (two programs that found none
// at the same moment each made one); each run names the one it used. A program without elevation cannot
// read that key and seals with the public key of the user scope.
//
// The same store keeps which runs sealed with the machine's key are live: a run is entered when it
// starts and taken out when a restore has brought back all of it or a purge removed it, so a copy of a
// run put back afterwards is not restored again.
//
// A store that already exists is used only when its owner is the administrators (or SYSTEM) and its
// access list grants nobody else anything: someone else could read or replace the keys, or put a run
// back on the list.
#pragma once
#include "QuarantineSeal.h"

enum NKeyStoreStatus : i32 {
  kKeyStoreOk = 0,
  // No store, no key of that id, a store that cannot be created or written, or a key the system will
  // not protect or unprotect.
  kKeyStoreMissing = 1,
  kKeyStoreUnsafe = 2,  // the store's owner or access list is not the one the program sets
};

// The key new runs are sealed with. Elevated: the machine's (made on first use), else a failure (out is
// wiped): an elevated run never falls back to the user scope's key, which would leave what it moved
// restorable by no elevated program. Not elevated: the user scope's.
NKeyStoreStatus QuarantineKeyForNewRun(NRunKey* out);
// The key a run's seal names; kKeyStoreMissing when this process cannot have it (the machine's key
// without elevation, or an id the store does not hold or cannot unprotect).
NKeyStoreStatus QuarantineKeyFind(i32 scope, const char* id, NRunKey* out);
// The process runs elevated (the machine's key is the one that counts for its restores).
bool QuarantineRunsElevated();

// Enters the run runId of task (machine scope) as live.
NKeyStoreStatus QuarantineRunMarkLive(const char* runId, const char* task);
// kKeyStoreOk when the run runId is live and was entered for task; kKeyStoreMissing when it is not.
NKeyStoreStatus QuarantineRunIsLive(const char* runId, const char* task);
// Takes the run out of the list: runId when it was entered for task, else (no id, or one entered for
// another task) every run entered for task. Best effort: a process without elevation cannot.
void QuarantineRunForget(const char* runId, const char* task);
