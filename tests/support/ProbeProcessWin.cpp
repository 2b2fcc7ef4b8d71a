/*
 * Starts a probe executable from the test's own folder with its output and error redirected into
 * two pipes, collects both through WaitReading, and then takes the exit code. The read ends stay
 * private to this process, while the write ends go to the child.
 */
#include <windows.h>

#include "ChildOutputWin.h"
#include "ProbeProcess.h"
#include "StartProcessWin.h"

std::string TestBinaryPath() {
  char path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  return std::string(path, n);
}

std::string TestBinaryDir() {
  std::string s = TestBinaryPath();
  // Either separator ends the folder part, and the separator is kept so that a file name can be
  // appended directly.
  size_t slash = s.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

ProbeResult RunProbe(const std::string& name, const std::string& arguments) {
  ProbeResult r;
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &sa, 0) || !CreatePipe(&errRead, &errWrite, &sa, 0)) return r;
  // The security attributes made both ends of each pipe inheritable; the child needs only the
  // write ends.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi = {};
  std::string command = "\"" + TestBinaryDir() + name + ".exe\" " + arguments;
  // Handle inheritance must be TRUE here, or the standard handles in si would mean nothing in the
  // child.
  BOOL ok = StartProcessA(nullptr, &command[0], TRUE, 0, nullptr, &si, &pi);
  // Closed even when the start failed. A write end left open here would keep the pipe from
  // reporting its end after the child exits.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (ok) {
    WaitReading(pi.hProcess, outRead, &r.out, errRead, &r.err);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    // A crash code turns negative in the cast: 0xC0000005 becomes -1073741819.
    r.exitCode = static_cast<int>(code);
    r.started = true;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return r;
}
