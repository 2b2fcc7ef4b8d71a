// Small actions of the page on the desktop shell: the clipboard, showing a path in Explorer, the
// elevation state and an elevated restart, the folder picker, and the fixed replies of retired scans.
#pragma once
#include "NClasses/NString.h"

bool CopyTextToClipboard(const char* text);
// {"ok":true} or {"ok":false}; only the first of "paths" is shown.
NString RevealPaths(const char* args);
// {"supported":true,"isAdmin":...}
NString AdminStatus();
// {"ok":true}, {"ok":false} or {"ok":false,"cancelled":true}
NString RelaunchAsAdmin();
// Runs on the long-task worker: {"ok":true,"cancelled":false,"path":"..."} or {"ok":false,"cancelled":true}.
NString PickFolder(const char* args);

// The folder the reveal fallback may open: the parent (with its trailing separator) of a path that the
// page sent, only when that is a local drive path of an existing folder; empty otherwise.
NString RevealFallbackFolder(const char* path);

// Retired features keep fixed replies for the self-test.
NString EmptyUnsupportedList();
NString UnsupportedListTask();
NString MigrationRetired();
