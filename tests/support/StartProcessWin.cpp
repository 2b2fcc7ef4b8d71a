/*
 * Wraps CreateProcessW and CreateProcessA in a shared helper that repeats a start after one
 * particular error. Both attempts use the same arguments and buffers, and the caller sees the
 * result and last error of the last attempt.
 */
#include "StartProcessWin.h"

namespace {

template <typename Start>
BOOL StartOnceMoreIfUnstarted(Start start) {
  BOOL ok = start();
  if (!ok && GetLastError() == ERROR_INTERNAL_ERROR) ok = start();
  return ok;
}

}  // namespace

// commandLine must be writable memory, since CreateProcessW may modify it in place.
BOOL StartProcessW(const wchar_t* application, wchar_t* commandLine, BOOL inheritHandles, DWORD flags,
                   const wchar_t* folder, STARTUPINFOW* startup, PROCESS_INFORMATION* info) {
  return StartOnceMoreIfUnstarted([&] {
    return CreateProcessW(application, commandLine, nullptr, nullptr, inheritHandles, flags, nullptr, folder, startup,
                          info);
  });
}

BOOL StartProcessA(const char* application, char* commandLine, BOOL inheritHandles, DWORD flags, const char* folder,
                   STARTUPINFOA* startup, PROCESS_INFORMATION* info) {
  return StartOnceMoreIfUnstarted([&] {
    return CreateProcessA(application, commandLine, nullptr, nullptr, inheritHandles, flags, nullptr, folder, startup,
                          info);
  });
}
