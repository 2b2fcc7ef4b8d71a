#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "LoopbackWin.h"
#include "TestWait.h"
#include "UnixServiceWin.h"

namespace {

std::wstring WinPath(const std::string& unixPath) {
  std::wstring w = L"Z:";
  for (char c : unixPath) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return w;
}

// Runs /bin/sh -c script and waits for the shell (not for what it started in the background).
bool RunShell(const std::string& script, DWORD waitMs = 5000) {
  std::wstring cmd = L"Z:\\bin\\sh -c \"";
  for (char c : script) {
    if (c == '"') cmd += L'\\';
    cmd += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  cmd += L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  WaitForStarted(&pi, waitMs);
  return true;
}

std::string ReadFile(const std::string& unixPath) {
  std::ifstream in(WinPath(unixPath).c_str(), std::ios::binary);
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
  DeleteFileW(WinPath(ended).c_str());
  if (!RunShell("(" + script + "); echo $? >'" + ended + "'")) return false;
  PollUntil([&] { return UnixFileExists(ended); }, guardMs);
  return UnixFileExists(marker);
}

std::string UnixReadFile(const std::string& unixPath) { return ReadFile(unixPath); }

bool UnixFileExists(const std::string& unixPath) {
  DWORD a = GetFileAttributesW(WinPath(unixPath).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string UnixTempDir(const std::string& prefix) {
  for (int i = 0; i < 100; ++i) {
    std::string dir = "/tmp/" + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(GetTickCount() + static_cast<DWORD>(i));
    if (CreateDirectoryW(WinPath(dir).c_str(), nullptr)) return dir;
  }
  return std::string();
}

bool UnixWriteFile(const std::string& unixPath, const std::string& content) {
  std::ofstream out(WinPath(unixPath).c_str(), std::ios::binary);
  out << content;
  return static_cast<bool>(out);
}

bool UnixServiceStart(const std::string& command, const std::string& dir, int port, UnixService* out) {
  out->dir = dir;
  out->port = port;
  out->pid = 0;
  std::string pidFile = dir + "/pid-" + std::to_string(port);
  std::string log = dir + "/out-" + std::to_string(port) + ".log";
  if (!RunShell("timeout 60 " + command + " >" + log + " 2>&1 & echo $! > " + pidFile)) return false;
  for (int i = 0; i < 100 && out->pid == 0; ++i) {
    out->pid = atoi(ReadFile(pidFile).c_str());
    if (!out->pid) Sleep(20);
  }
  if (!out->pid) return false;
  for (int i = 0; i < 600; ++i) {  // a loaded machine may take seconds to start a server
    int s = LoopbackConnect(port, false);
    if (s >= 0) {
      LoopbackClose(s);
      return true;
    }
    Sleep(50);
  }
  UnixServiceStop(out);
  return false;
}

void UnixServiceStop(UnixService* service) {
  if (service->pid > 0) RunShell("kill " + std::to_string(service->pid));
  service->pid = 0;
}

void UnixRemoveTempDir(const std::string& dir) {
  if (dir.rfind("/tmp/nimbus-", 0) == 0 && dir.find("..") == std::string::npos) RunShell("rm -rf '" + dir + "'");
}
