// The program's own folders, which no cleaning rule may touch: a portable copy or the self-test's
// sandbox can lie inside a temporary folder that a rule cleans.
#pragma once
#include "NClasses/NString.h"

struct NOwnFolders {
  NString dataDir;  // the data folder (or the self-test's sandbox)
  NString exeDir;   // the executable's folder
};

void OwnFoldersLoad(NOwnFolders* own);  // taken once per run
void OwnFoldersRelease(NOwnFolders* own);
bool IsOwnPath(const NOwnFolders* own, const char* path);
