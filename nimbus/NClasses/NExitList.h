// The process exit list: callbacks run when the program ends, the last registered first.
#pragma once
#include "NTypes.h"

typedef void (*NExitCallback)();

enum NExitStatus { kExitOk = 0, kExitRefused = -1, kExitFull = -2 };

// Registers a callback; refused (kExitRefused) once exit processing has begun.
i32 AtExit(NExitCallback callback);
// Runs the list once, last registered first. The process entry calls it when main returns; it is also
// hooked to the C runtime's exit so that exit() runs it. Later calls do nothing.
void ExitListRun();
bool ExitListBegun();
