/*
 * Asks for a process's image path with limited query rights and takes the name from the path.
 */
#include <windows.h>

#include "NClasses/NPath.h"
#include "NClasses/NWideText.h"
#include "ProcessImage.h"

// Both outputs are released first, so they must be initialised strings.
void ProcessImagePath(u32 pid, NString* path, NString* name) {
  StringRelease(path);
  StringRelease(name);
  if (pid <= 4) {
    *path = StringFromCStr("System");
    *name = StringFromCStr("System");
    return;
  }
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return;
  wchar_t image[1024];
  // Goes in as the buffer's capacity and comes back as the length without terminator.
  DWORD size = 1024;
  if (QueryFullProcessImageNameW(process, 0, image, &size)) {
    *path = WideNToUtf8(reinterpret_cast<const wchar16*>(image), static_cast<i32>(size));
    *name = PathBaseName(StringData(path));
  }
  CloseHandle(process);
}

