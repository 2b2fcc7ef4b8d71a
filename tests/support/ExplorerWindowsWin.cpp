/*
 * Finds Explorer processes by the path in their command line, ends them and waits for them to go.
 * The command line is copied out of the other process's memory, and any failure there yields an
 * empty string, so that process is left running.
 */
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <vector>

#include "ExplorerWindowsWin.h"
#include "TestText.h"
#include "TestWait.h"

namespace {

typedef NTSTATUS(NTAPI* QueryProcessFn)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

bool ReadRemote(HANDLE process, const void* at, void* out, size_t size) {
  SIZE_T got = 0;
  // A partial copy counts as failure, so callers never use a half-filled structure.
  return ReadProcessMemory(process, at, out, size, &got) && got == size;
}

// The command line from the process's parameter block: Wine has no query for it.
std::wstring CommandLineOf(HANDLE process) {
  static QueryProcessFn query = reinterpret_cast<QueryProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic = {};
  if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) return std::wstring();
  PEB peb = {};
  RTL_USER_PROCESS_PARAMETERS parameters = {};
  // The pointers found here are addresses in the other process, so each hop needs its own remote
  // read and none may be dereferenced directly.
  if (!ReadRemote(process, basic.PebBaseAddress, &peb, sizeof peb) ||
      !ReadRemote(process, peb.ProcessParameters, &parameters, sizeof parameters))
    return std::wstring();
  // Length is in bytes and counts no terminator: 40 bytes make 20 characters.
  std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!line.empty() && !ReadRemote(process, parameters.CommandLine.Buffer, &line[0], parameters.CommandLine.Length))
    return std::wstring();
  return line;
}

}  // namespace

int EndExplorersShowing(const std::string& path) {
  const std::wstring wanted = Wide(path);
  std::vector<HANDLE> ending;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (lstrcmpiW(entry.szExeFile, L"explorer.exe") != 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 entry.th32ProcessID);
    if (!process) continue;
    // The search is case-sensitive, and an empty path would match every Explorer that could be
    // opened.
    if (CommandLineOf(process).find(wanted) != std::wstring::npos && TerminateProcess(process, 0)) {
      ending.push_back(process);
    } else {
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  // TerminateProcess only starts the ending, so the handles were kept open to wait on. All are
  // told to end first, which lets them shut down side by side.
  for (HANDLE process : ending) {
    WaitForSingleObject(process, static_cast<DWORD>(CaseLimitMs()));
    CloseHandle(process);
  }
  return static_cast<int>(ending.size());
}
