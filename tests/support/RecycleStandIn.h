// The shell's Recycle Bin move in the test program replaced by a function of the test's, so that the
// reply, the history and the rules around the move are tested without the shell: under Wine the shell
// has no Recycle Bin to move into.
#pragma once
#include "RecycleBin.h"

// What the replacement does to path and reports: kRecycleMoved (it is in the Recycle Bin),
// kRecycleDeleted (gone without reaching it) or kRecycleNotMoved.
typedef NRecycleOutcome (*NRecycleFunction)(const char* path);

// From now on the program's shell file operations delete through function; null gives them back to the
// shell. Windows only: the program's imports of CoCreateInstance and SHCreateItemFromParsingName are
// what is replaced.
void SetRecycleFunction(NRecycleFunction function);
