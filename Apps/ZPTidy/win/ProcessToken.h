// What a process's token says about who runs it: the user, the session and whether it is elevated. Used
// to decide whether a process may stand in for the signed-in user, and whose profile folders are whose.
// Windows build only.
#pragma once
#include "NClasses/NString.h"

struct NTokenFacts {
  u8 sid[68];  // the user's SID (SECURITY_MAX_SID_SIZE bytes)
  u32 session;
  bool elevated;
};

// Reads the facts of the process (a handle opened with PROCESS_QUERY_LIMITED_INFORMATION, or the current
// process's pseudo handle). False when any of them cannot be read: nothing is then assumed.
bool ReadTokenFacts(void* process, NTokenFacts* out);
bool SameTokenUser(const NTokenFacts* a, const NTokenFacts* b);
// The string form of the current process's user SID ("S-1-5-21-..."); empty on failure.
NString ProcessUserSidText();
