/*
 * Runs the page's tools on Windows and returns their JSON replies. RunSysTool refuses empty and
 * unknown ids first, then either trims memory and records the run in the history, or starts
 * ipconfig through RunHiddenProgram and reports whether it exited with 0. Both tools finish before
 * the reply is returned, so the caller waits for them.
 */
#include <windows.h>

#include "MemoryOptimize.h"
#include "RunHistory.h"
#include "SysTool.h"
#include "SystemLibraries.h"

namespace {

NString MemTrim() {
  MemSample before = TakeMemorySample();
  u32 trimmed = TrimOtherWorkingSets();
  MemSample after = TakeMemorySample();
  // Other programs may allocate during the trim; without this check a drop in available memory
  // would wrap to a huge unsigned number.
  u64 freed = after.avail > before.avail ? after.avail - before.avail : 0;
  NString message = MemTrimMessage(trimmed, freed, before.load, after.load, after.avail);
  CleanTaskResult record = {};
  SetTaskName(&record, "sys_mem_trim");
  record.processed = freed;
  record.ok = trimmed;
  AppendHistory(&record, StringData(&message));
  NString reply = MemTrimReply(trimmed, freed, after.avail, before.load, after.load, StringData(&message));
  StringRelease(&message);
  return reply;
}

// ipconfig from the system folder, named as the application: neither a changed SystemRoot nor the
// search path can put another program in its place.
bool NetFlush() {
  wchar_t application[MAX_PATH + 1];
  if (!SystemFilePath(L"ipconfig.exe", application, MAX_PATH + 1)) return false;
  wchar_t command[512];
  if (wsprintfW(command, L"\"%s\" /flushdns", application) <= 0) return false;
  return RunHiddenProgram(application, command, kNetFlushTimeoutMs) == 0;
}

}  // namespace

i64 RunHiddenProgram(const wchar_t* application, const wchar_t* commandLine, u32 timeoutMs) {
  // CreateProcessW may write into its command line, so it gets a private copy, cut to 511
  // characters.
  wchar_t command[512];
  lstrcpynW(command, commandLine, 512);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(application, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info))
    return kProgramNotStarted;
  i64 result = kProgramTimedOut;
  if (WaitForSingleObject(info.hProcess, timeoutMs) == WAIT_OBJECT_0) {
    DWORD code = 0;
    // The exit code is widened from an unsigned DWORD, so 0xFFFFFFFF becomes 4294967295 and cannot
    // be mistaken for kProgramNotStarted.
    result = GetExitCodeProcess(info.hProcess, &code) ? i64(code) : kProgramNotStarted;
  }
  // Closing the handles does not end the process, so a program that timed out keeps running.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return result;
}

NString RunSysTool(const char* toolId) {
  SysToolKind kind = SysToolOf(toolId);
  if (const char* refusal = SysToolRefusal(kind)) return StringFromCStr(refusal);
  if (kind == kSysToolMemTrim) return MemTrim();
  return NetFlushReply(NetFlush());
}
