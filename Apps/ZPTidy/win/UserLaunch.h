// Programs started on the user's behalf from something any program of the user can write: the
// uninstall command of a per-user registration (HKCU), the handler of a URL (the user's own class
// registrations). An elevated program that starts them itself runs them as administrator, so while this
// process is elevated they start as children of the user's own desktop shell and take its token, the
// user's unelevated one; the shell must run as the same user as this process. Without elevation they
// start as before.
#pragma once
#include "NClasses/NTypes.h"

// Starts application (a full path) with the whole command line. False when it could not be started, or
// when this process is elevated and no shell of the same user can start it. pid (optional) receives the
// new process's id.
bool StartForUser(const wchar_t* application, const wchar_t* commandLine, u32* pid);
// The process id of the user's desktop shell that StartForUser starts programs under; 0 when there is
// none of the same user.
u32 UserShellProcessId();
// Opens an http or https address in the user's browser: while elevated, through Explorer (from the
// Windows folder) started for the user; else through the shell's "open". The result is ShellExecute's:
// above 32 on success.
int OpenUrlForUser(const wchar_t* url);
