// Whole small text files: read up to a limit, written by atomic replacement.
#pragma once
#include "NClasses/NString.h"

// Empty when the file cannot be opened, is empty or larger than limit, or cannot be read whole. The text
// ends at a NUL byte if the file holds one.
NString ReadTextFile(const char* path, i64 limit);
// The text's bytes through a temporary file and a replacing rename; no backup of the old file.
bool WriteTextFileAtomic(const char* path, const char* text);
