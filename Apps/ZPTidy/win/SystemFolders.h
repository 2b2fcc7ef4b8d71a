// The system's own folders, asked of the system rather than read from the environment: the gate
// protects both, so an unset or altered variable cannot drop a protected folder.
#pragma once
#include "NClasses/NString.h"

// The folder the system gives for one of the gate's variables ("SystemRoot", "windir", "SystemDrive",
// "ProgramFiles", "ProgramFiles(x86)", "ProgramData", "USERPROFILE", "LOCALAPPDATA", "APPDATA"); empty
// when the system has none or in builds without one.
NString SystemFolderOf(const char* variable);
