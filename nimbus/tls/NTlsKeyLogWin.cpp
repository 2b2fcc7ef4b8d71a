#include <windows.h>

#include "NClasses/NFileAt.h"
#include "NClasses/NLongPath.h"
#include "NClasses/NMemory.h"
#include "NClasses/NUtfConvert.h"
#include "NTlsKeyLog.h"

namespace {

constexpr DWORD kAppendAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// The entry at path itself, never what a link there names. A missing file is made only where no entry of
// that name exists, so a dangling link does not get its target created; *created tells whether it was.
HANDLE OpenOrCreate(const wchar_t* path, bool* created) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    *created = false;
    HANDLE h = CreateFileW(path, kAppendAccess, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) return h;
    // Deletion too, to take back a file that turns out to have been made through a folder link.
    *created = true;
    h = CreateFileW(path, kAppendAccess | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
  }
  return INVALID_HANDLE_VALUE;
}

// A path without its "\\?\" or "\\?\UNC\" prefix, in place ("\\?\UNC\s\x" keeps "\\s\x").
const wchar_t* WithoutLongPrefix(wchar_t* p) {
  if (wcsncmp(p, L"\\\\?\\UNC\\", 8) == 0) {
    p[6] = L'\\';
    return p + 6;
  }
  return wcsncmp(p, L"\\\\?\\", 4) == 0 ? p + 4 : p;
}

// Whether the file held is where the path says, with no link on the way: Wine opens a Unix file link as
// the plain file it names, and any system follows folder links, so only the final path tells.
bool ReachedDirectly(HANDLE h, const wchar_t* path, const char* utf8) {
  DWORD n = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (n == 0) return false;
  wchar_t* full = static_cast<wchar_t*>(MemAlloc(static_cast<u64>(n) * sizeof(wchar_t)));
  bool same = false;
  if (full && GetFullPathNameW(path, n, full, nullptr) < n) {
    NFileHandle held = {reinterpret_cast<i64>(h)};
    NString final = FileAtFinalPath(&held, utf8);
    NWString wide = Utf8ToWide(&final);
    same = WStringLength(&wide) > 0 &&
           CompareStringOrdinal(reinterpret_cast<const wchar_t*>(WStringData(&wide)), -1, WithoutLongPrefix(full), -1,
                                TRUE) == CSTR_EQUAL;
    WStringRelease(&wide);
    StringRelease(&final);
  }
  MemFree(full);
  return same;
}

// One plain file with this one name, reached without a link.
bool PlainFileAtPath(HANDLE h, const wchar_t* path, const char* utf8) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return info.nNumberOfLinks == 1 && ReachedDirectly(h, path, utf8);
}

}  // namespace

bool KeyLogOpenFile(const char* path, NFileHandle* out) {
  if (!path || !out || out->value != -1) return false;
  NLongPath lp;
  if (!Utf8ToLongPath(path, &lp)) return false;
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(LongPathData(&lp));
  bool created = false;
  HANDLE h = wide[0] ? OpenOrCreate(wide, &created) : INVALID_HANDLE_VALUE;
  bool ok = h != INVALID_HANDLE_VALUE && PlainFileAtPath(h, wide, path);
  LongPathFree(&lp);
  if (h == INVALID_HANDLE_VALUE) return false;
  out->value = reinterpret_cast<i64>(h);
  if (ok) return true;
  if (created) FileAtSetDeletePending(out, true);
  FileHandleClose(out);
  return false;
}
