// Path text helpers on UTF-8 text. They only look at the text: nothing is normalised, nothing touches
// the file system.
#pragma once
#include "NString.h"

// a, a separator unless a already ends in one, then b: a backslash when a holds one (a Windows folder),
// else "/". An absolute b ("/...", "\...", or "X:\" / "X:/" with more after the drive) wins; an empty a
// gives b, an empty b gives a. Null reads as empty. The one joiner for every path, those the user sees
// and those given to the shell included.
NString PathJoin(const char* a, const char* b);
// folder, a backslash unless folder is empty or ends in "\" or "/", then name as it is: for a name that
// is an entry of a Windows folder, which is never read as a path of its own (unlike PathJoin's b).
NString PathAppendName(const NString* folder, const char* name);
// The text after the last "/" or "\"; the whole text when there is none; empty for empty input.
NString PathBaseName(const char* path);
// The text up to and including the last "/" or "\"; empty when there is none.
NString PathDirName(const char* path);

// The characters of a path held in an NString, or null when the text holds a NUL: a file function given
// the characters would act on the part before the NUL, not on the text the caller checked.
const char* PathCStr(const NString* path);
