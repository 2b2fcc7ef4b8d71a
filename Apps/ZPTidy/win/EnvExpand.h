// Expansion of %VARIABLES%: from the environment for texts the user typed, from the system for the path
// templates of the built-in tables.
#pragma once
#include "NClasses/NString.h"

// The text with its environment variables expanded; empty on failure, and also when the result still
// holds a '%' (a variable that is not defined stays unexpanded, and such a path must never be used). For
// texts the user gave (exclusion entries) and values read as information, never for a place to clean.
NString ExpandEnvUtf8(const char* text);

// A path template of the built-in tables, each variable taken from the system and never from the
// environment (NKnownFolders.h): SystemRoot and windir the Windows folder, SystemDrive its drive,
// ProgramFiles, ProgramFiles(x86) and ProgramData the machine's folders, USERPROFILE the user's profile
// folder, LOCALAPPDATA and APPDATA the user's application-data folders (taken only inside the profile
// folder). Returns 0 and the expanded path in out, or the refusal of the first variable whose folder is
// refused (out then holds the template with that folder put in, so that the refusal can name it, or is
// empty when there is no folder to name); ERROR_ENVVAR_NOT_FOUND (203) for a variable of no such folder,
// ERROR_INVALID_DATA (13) for a '%' without its pair.
u32 ResolvePathTemplate(const char* text, NString* out);
// Null or empty gives empty; else the resolved path, or empty when it is refused.
NString ExpandPathTemplate(const char* text);
// The folder a variable of the templates stands for; empty when it is none or is refused.
NString TemplateVariableFolder(const char* name);
