// The folders of the process: the executable, the application-data folders, the temporary folder, and
// the data-folder override that the self-test's sandbox puts in front of the application-data folders.
#pragma once
#include "NWString.h"

NWString ExePath();  // full path of the executable; empty on failure
NString ExeDir();    // ExePath up to and including its last separator; empty when there is none
// The override when one is set (exactly as stored), else the user's folder as NKnownFolders checks it,
// with a trailing backslash; empty when the shell's folder is refused there (outside the user's profile
// folder, on another kind of volume, or reached through a link).
NString AppDataDir();       // roaming
NString LocalAppDataDir();  // local
// A shell folder by CSIDL with a trailing backslash; empty when it cannot be located.
NWString ShellFolderPath(i32 csidl);
NString TempDir();  // as the system gives it, with its trailing backslash; empty on failure

// A non-empty text of at most 1023 bytes becomes the override; a longer one is refused and the old value
// kept; null or empty clears it. Set and cleared by one thread while no other asks for the folders.
bool SetDataDirOverride(const char* text);
// The override, or null when none is set.
const char* DataDirOverride();
