// The cleaner's data folder, chosen at every call: the self-test's sandbox when one is set; else the
// executable's folder when an entry named "portable.flag" lies beside the executable; else "Zephra"
// under the local application-data folder. Results carry no trailing separator.
#pragma once
#include "NClasses/NString.h"

// The product's folder name under the application-data folders: the data folder under the local one,
// the crash reporter's folder under the roaming one.
extern const char kProductFolderName[];  // "Zephra"

// Created when missing; empty when no folder can be found or the folder under the local application-data
// folder is a link.
NString DataDir();
// "<data folder>\data\<name>", creating the "data" folder when missing.
NString DataFilePath(const char* name);

// The sandbox under the temporary folder that replaces the data folder (and, through the data-folder
// override, the application-data folders) while the self-test runs. Returns the existing sandbox when
// one is set; empty on failure.
NString CreateSelfTestDataDir(const char* name);
// True when no sandbox remains on disk (also when none was set).
bool RemoveSelfTestDataDir();
// Removes a folder tree; links inside it are removed themselves, never followed, and a folder that is
// itself a link is only unlinked. True when the folder itself was removed.
bool RemoveTree(const char* folder);
