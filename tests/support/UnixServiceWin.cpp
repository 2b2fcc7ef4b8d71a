#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "LoopbackWin.h"
#include "StartProcessWin.h"
#include "TestWait.h"
#include "UnixServiceWin.h"

std::wstring UnixWinPath(const std::string& unixPath) {
  std::wstring w = L"Z:";
  for (char c : unixPath) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return w;
}

namespace {

// Runs /bin/sh -c script and waits for the shell (not for what it started in the background). The shell
// inherits this process's environment; a key log file named there is a Windows path, which a Unix TLS
// program would take as a file name in its working folder and write secrets to.
bool RunShell(const std::string& script, DWORD waitMs = 5000) {
  std::wstring cmd = L"Z:\\bin\\sh -c \"";
  for (char c : "unset SSLKEYLOGFILE; " + script) {
    if (c == '"') cmd += L'\\';
    cmd += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  cmd += L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!StartProcessW(nullptr, &cmd[0], FALSE, 0, nullptr, &si, &pi)) return false;
  WaitForStarted(&pi, waitMs);
  return true;
}

std::string ReadFile(const std::string& unixPath) {
  std::ifstream in(UnixWinPath(unixPath).c_str(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Wine starts a Unix program without a Windows process: the call succeeds but the handles it returns
// are not the program's (none, or stale values from the stack). Closing them closed whatever handle had
// that value, such as Winsock's per-thread event, after which every bind on the thread failed.
void WaitForStarted(PROCESS_INFORMATION* pi, unsigned long waitMs) {
  bool ownProcess = pi->dwProcessId != 0 && GetProcessId(pi->hProcess) == pi->dwProcessId;
  bool ownThread = pi->dwThreadId != 0 && GetThreadId(pi->hThread) == pi->dwThreadId;
  if (ownProcess) WaitForSingleObject(pi->hProcess, waitMs);
  if (ownThread) CloseHandle(pi->hThread);
  if (ownProcess) CloseHandle(pi->hProcess);
  pi->hProcess = pi->hThread = nullptr;
}

bool UnixRunScript(const std::string& script, int waitMs) { return RunShell(script, static_cast<DWORD>(waitMs)); }

// Wine may report a Unix program finished before it is, and nothing on the Windows side signals its real
// end: the shell records it in a file of its own, which is polled, however long the script takes.
bool UnixRunScriptUntil(const std::string& script, const std::string& marker, int guardMs) {
  const std::string ended = marker + ".ended";
  DeleteFileW(UnixWinPath(ended).c_str());
  if (!RunShell("(" + script + "); echo $? >'" + ended + "'")) return false;
  PollUntil([&] { return UnixFileExists(ended); }, guardMs);
  return UnixFileExists(marker);
}

std::string UnixReadFile(const std::string& unixPath) { return ReadFile(unixPath); }

bool UnixFileExists(const std::string& unixPath) {
  DWORD a = GetFileAttributesW(UnixWinPath(unixPath).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string UnixTempDir(const std::string& prefix, const std::string& parent) {
  for (int i = 0; i < 100; ++i) {
    std::string dir = parent + "/" + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(GetTickCount() + static_cast<DWORD>(i));
    if (CreateDirectoryW(UnixWinPath(dir).c_str(), nullptr)) return dir;
  }
  return std::string();
}

bool UnixWriteFile(const std::string& unixPath, const std::string& content) {
  std::ofstream out(UnixWinPath(unixPath).c_str(), std::ios::binary);
  out << content;
  return static_cast<bool>(out);
}

namespace {

// The files of one server in its folder ("pid", "out" with ".log", "ended"): its process id, what it
// wrote, and its exit status once it has ended.
std::string ServiceFile(const UnixService* s, const char* what) {
  return s->dir + "/" + what + "-" + (s->ipv6 ? "v6-" : "") + std::to_string(s->port) +
         (strcmp(what, "out") == 0 ? ".log" : "");
}

bool Accepts(int port, bool ipv6) {
  int s = LoopbackConnect(port, ipv6);
  LoopbackClose(s);
  return s >= 0;
}

// A whole line: the shell may have created the file and not yet written it.
int ReadPid(const std::string& unixPath) {
  std::string text = ReadFile(unixPath);
  return !text.empty() && text.back() == '\n' ? atoi(text.c_str()) : 0;
}

}  // namespace

// The shell that starts the server stays to record its end: a server that cannot start (a port taken, a
// configuration refused) is seen at once instead of waited for, and a stop waits until it has ended.
bool UnixServiceStart(const std::string& command, const std::string& dir, int port, UnixService* out, bool ipv6) {
  out->dir = dir;
  out->port = port;
  out->ipv6 = ipv6;
  out->pid = 0;
  const std::string pidFile = ServiceFile(out, "pid"), log = ServiceFile(out, "out"),
                    ended = ServiceFile(out, "ended");
  for (const std::string& f : {pidFile, log, ended}) DeleteFileW(UnixWinPath(f).c_str());
  std::string script = "(timeout " + std::to_string(CaseLimitMs() / 1000) + " " + command + " >" + log +
                       " 2>&1 & echo $! >" + pidFile + "; wait $!; echo $? >" + ended + ") >/dev/null 2>&1 &";
  if (!RunShell(script)) return false;
  if (!PollUntil([&] { return (out->pid = ReadPid(pidFile)) > 0; })) return false;
  bool listening = false;
  PollUntil([&] { return (listening = Accepts(port, ipv6)) || UnixFileExists(ended); });
  if (listening) return true;
  printf("the server did not start: %s\n%s\n", command.c_str(), ReadFile(log).c_str());
  UnixServiceStop(out);
  return false;
}

void UnixServiceStop(UnixService* service) {
  if (service->pid <= 0) return;
  RunShell("kill " + std::to_string(service->pid));
  const std::string ended = ServiceFile(service, "ended");
  PollUntil([&] { return UnixFileExists(ended); });
  service->pid = 0;
}

void UnixRemoveTempDir(const std::string& dir) {
  if (dir.rfind("/tmp/nimbus-", 0) == 0 && dir.find("..") == std::string::npos) RunShell("rm -rf '" + dir + "'");
}
