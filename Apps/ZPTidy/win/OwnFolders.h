// The program's own folders, which no cleaning rule, scan or clean may touch: the data folder (or the
// self-test's sandbox), the executable's folder, the crash reporter's folder and the web view's data
// folder under the temporary folder. A portable copy, the sandbox or the web view's profile can lie
// inside a temporary folder that a rule cleans; the web view's profile is in use while the program runs.
#pragma once
#include "NClasses/NString.h"

constexpr i32 kMaxOwnForms = 16;

struct NOwnFolders {
  // Each folder as the system gives it and in its long-name form (a temporary folder may be given in
  // 8.3 form while a rule names it in full); duplicates dropped.
  NString forms[kMaxOwnForms];
  i32 count;
  // The web view's data folder without a process suffix (both forms): another instance's
  // "<folder>_<pid>" is the program's own too.
  NString webViewBase[2];
};

void OwnFoldersLoad(NOwnFolders* own);  // taken once per run
void OwnFoldersRelease(NOwnFolders* own);
bool IsOwnPath(const NOwnFolders* own, const char* path);
// An own folder lies at or below path (removing path would take it along).
bool HoldsOwnFolder(const NOwnFolders* own, const char* path);
// Adds one folder (both of its forms) to the record; used by the loader.
void OwnFoldersAdd(NOwnFolders* own, const char* folder);

// The folders the platform gives: the crash reporter's folder and the web view's data folder (empty
// when there is none).
NString OwnCrashFolder();
NString OwnWebViewFolder();
