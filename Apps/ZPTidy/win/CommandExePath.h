// The executable at the head of a command line, as registry entries store them: quoted, or unquoted
// with blanks inside the path.
#pragma once
#include "NClasses/NString.h"

// Whether a path names an existing file that is not a folder.
typedef bool (*NIsFileFn)(const char* path, void* user);

// The path: everything up to the next double quote when the command starts with one (empty when nothing
// follows the quote); else the first blank-ended prefix that isFile accepts, else the text up to the
// first blank (the whole text without one). Leading blanks and tabs are skipped; only blanks separate.
// A command that starts with two separators (a network share) is not probed.
NString ExePathOfCommand(const char* command, NIsFileFn isFile, void* user);

// Windows: the command's variables expanded, then ExePathOfCommand over the file system.
NString CommandToExePath(const char* command);
