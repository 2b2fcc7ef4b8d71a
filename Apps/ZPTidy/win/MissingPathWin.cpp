/*
 * Supplies the probe's two answers from Windows and expands variables before the shared check
 * runs. Any unclear answer from the system ends as "not missing".
 */
#include <windows.h>
#include <string.h>

#include "EnvExpand.h"
#include "MissingPath.h"
#include "NClasses/NUtfConvert.h"

namespace {

bool SystemIsFixedDrive(void*, char letter) {
  wchar_t root[4] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
  return GetDriveTypeW(root) == DRIVE_FIXED;
}

i32 SystemPathState(void*, const char* path) {
  NString text = StringFromCStr(path);
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  // Text that converts to nothing, or to 1024 or more units, is not looked up at all.
  if (WStringLength(&wide) == 0 || WStringLength(&wide) >= 1024) {
    WStringRelease(&wide);
    return kPathUnknown;
  }
  DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(WStringData(&wide)));
  // Taken before WStringRelease, since a later system call could overwrite the thread's last
  // error.
  DWORD error = GetLastError();
  WStringRelease(&wide);
  if (attributes != INVALID_FILE_ATTRIBUTES) return kPathPresent;
  return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? kPathNotFound : kPathUnknown;
}

const NPathProbe kSystemProbe = {nullptr, SystemIsFixedDrive, SystemPathState};

}  // namespace

bool IsMissingOnFixedDrive(const char* path) {
  if (!path || strlen(path) < 4) return false;
  if (!strchr(path, '%')) return IsMissingOnFixedDriveWith(path, &kSystemProbe);
  NString expanded = ExpandEnvUtf8(path);
  // An expansion to "C:\" has 3 bytes, so path itself is checked. expanded must outlive the call,
  // which reads its data.
  bool missing = IsMissingOnFixedDriveWith(StringLength(&expanded) > 3 ? StringData(&expanded) : path, &kSystemProbe);
  StringRelease(&expanded);
  return missing;
}
