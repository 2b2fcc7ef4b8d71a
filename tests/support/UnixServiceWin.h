// Starting a helper server of the host system (a Debian package's program) from a test that runs under
// Wine. Wine starts Unix executables through CreateProcess; the server runs under `timeout`, with the
// time limit of the case that started it, so that it never outlives a test that crashes, and is stopped by
// its process id.
#pragma once
#include <windows.h>

#include <string>

#include "TestWait.h"

// Waits up to waitMs for a process started with CreateProcessW and closes its handles, touching them only
// when they are the started process's own (see UnixServiceWin.cpp).
void WaitForStarted(PROCESS_INFORMATION* pi, unsigned long waitMs);

// True when the Unix file exists (seen through Wine's Z: drive).
bool UnixFileExists(const std::string& unixPath);
// Runs a /bin/sh script and waits for it up to waitMs (Wine may end the wait early: a script whose end
// matters marks it in a file); false when it could not be started.
bool UnixRunScript(const std::string& script, int waitMs);
// Runs a script whose last step creates `marker` and waits until the script has ended (guardMs only ends
// the wait for a script that never does); true when it left the marker.
bool UnixRunScriptUntil(const std::string& script, const std::string& marker, int guardMs = CaseLimitMs());
std::string UnixReadFile(const std::string& unixPath);
// The Windows form of a host path, through the prefix's Z: drive.
std::wstring UnixWinPath(const std::string& unixPath);
// A new, empty folder under parent (a host folder, /tmp unless given); empty on failure. It is always made
// new, never taken over: its name holds the process id, and Wine's process ids repeat from one Wine session
// to the next, so a folder of that name may belong to a test of another session running at the same time.
std::string UnixTempDir(const std::string& prefix, const std::string& parent = "/tmp");
bool UnixWriteFile(const std::string& unixPath, const std::string& content);

struct UnixService {
  int pid = 0;
  int port = 0;
  bool ipv6 = false;
  std::string dir;
};

// Runs `command` with /bin/sh in the background and waits until the loopback address (::1 with ipv6,
// else 127.0.0.1) accepts connections at port. False (with what the server wrote printed) when the
// server ends first.
bool UnixServiceStart(const std::string& command, const std::string& dir, int port, UnixService* out,
                      bool ipv6 = false);
// Stops the server and waits for its end, so that its port and files are free when this returns.
void UnixServiceStop(UnixService* service);
// Removes a folder made by UnixTempDir.
void UnixRemoveTempDir(const std::string& dir);
