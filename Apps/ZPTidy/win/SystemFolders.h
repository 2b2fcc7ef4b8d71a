// The system's own folders for the gate's variables, asked of the system rather than read from the
// environment: the gate protects both, so an unset or altered variable cannot drop a protected folder.
#pragma once
#include "NClasses/NString.h"

// The folder for one of the gate's variables ("SystemRoot", "windir", "SystemDrive", "ProgramFiles",
// "ProgramFiles(x86)", "ProgramData", "USERPROFILE", "LOCALAPPDATA", "APPDATA") as the templates resolve
// it (EnvExpand.h); empty when the system has none or refuses it.
NString SystemFolderOf(const char* variable);
