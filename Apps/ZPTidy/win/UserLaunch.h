// Programs started on the user's behalf from something any program of the user can write: the
// uninstall command of a per-user registration (HKCU) or one lying in a folder the user can write, the
// handler of a URL (the user's own class registrations). An elevated program that starts them itself
// runs them as administrator, so while this process is elevated they start as children of the user's
// own desktop shell and take its token. The shell is taken only when it is the process behind the shell
// window and its token is this process's user's, in this process's session, and not elevated; there is
// no other process to fall back on. Without elevation they start as before.
#pragma once
#include "NClasses/NTypes.h"

enum NUserLaunch : i32 {
  kUserLaunchStarted = 0,
  kUserLaunchFailed = 1,        // the program could not be started
  kUserLaunchNoShell = 2,       // elevated, and there is no shell window or no process behind it
  kUserLaunchShellRefused = 3,  // elevated, and the shell is elevated, another user's or in another
                                // session, or the window changed hands while it was looked up
};

// Starts application (a full path) with the whole command line. pid (optional) receives the new
// process's id.
NUserLaunch StartForUser(const wchar_t* application, const wchar_t* commandLine, u32* pid);
// Opens an http or https address in the user's browser: while elevated, through Explorer (from the
// Windows folder) started for the user; else through the shell's "open". The result is ShellExecute's:
// above 32 on success.
int OpenUrlForUser(const wchar_t* url);
