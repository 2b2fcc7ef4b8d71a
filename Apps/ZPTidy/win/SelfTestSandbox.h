// The self-test's sandbox folder: while it is set, the data folder, the exclusions, the history and the
// quarantine all live inside it. Set and cleared only by the self-test while nothing else runs.
#pragma once
#include "NClasses/NString.h"

// The sandbox path, or empty when none is set.
NString SelfTestDataDir();
// Records the sandbox path (at most 1023 bytes; a longer one is refused); null or empty forgets it.
bool SetSelfTestDataDirPath(const char* path);

// The sandbox folder's name: the first 48 characters of name with every one but ASCII letters, digits,
// '-' and '_' replaced by '_' ("app" when nothing is left), "_selftest_", the process id, and "_" with
// eight lower-case hex digits of random when random (4 bytes) is given.
NString SelfTestFolderName(const char* name, u32 processId, const u8* random);
