// The cleaner's data folder, chosen at every call: the self-test's sandbox when one is set; else the
// executable's folder when an entry named "portable.flag" lies beside the executable; else "Zephra"
// under the local application-data folder (taken only inside the user's own profile folder,
// NKnownFolders.h). Results carry no trailing separator.
//
// Every file the program keeps there (history, exclusions, the quarantine's index, markers and blobs, the
// benchmark's scratch file, a report without a Desktop) is reached through DataFolderOpen: the folder is
// opened and checked once, and everything below it is opened relative to its handle, never following a
// link (NHeldFolder.h). Any program of the user can write the folder, so a link swapped in anywhere is
// refused and logged, never written or read through.
#pragma once
#include "NClasses/NHeldFolder.h"
#include "NClasses/NString.h"

// The product's folder name under the application-data folders: the data folder under the local one,
// the crash reporter's folder under the roaming one.
extern const char kProductFolderName[];  // "Zephra"

// The files and folders of the data folder, relative to it.
extern const char kHistoryFileName[];    // "data\history.jsonl"
extern const char kExcludesFileName[];   // "data\excludes.txt"
extern const char kQuarantineFolderName[];  // "quarantine"

// The data folder's text (not created, not checked); empty when there is none.
NString DataDir();
// Opens the data folder, creating it when missing (under the local application-data folder); out must
// be empty (HeldFolderInit). 0, or the refusal: of the local application-data folder (NKnownFolders.h)
// or of the data folder itself (NHeldFolder.h).
u32 DataFolderOpen(NHeldFolder* out);
// The text of a path below the data folder (for showing and for tests; nothing is created).
NString DataFilePath(const char* relative);
// The reason a reply gives when the data folder or a file of it was refused ("" for 0), naming the data
// folder; translated.
NString DataFolderRefusal(u32 error);

// The sandbox under the temporary folder that replaces the data folder (and, through the data-folder
// override, the application-data folders) while the self-test runs. Returns the existing sandbox when
// one is set; empty on failure.
NString CreateSelfTestDataDir(const char* name);
// True when no sandbox remains on disk (also when none was set).
bool RemoveSelfTestDataDir();
// Removes a folder tree; links inside it are removed themselves, never followed, and a folder that is
// itself a link is only unlinked. True when the folder itself was removed.
bool RemoveTree(const char* folder);
