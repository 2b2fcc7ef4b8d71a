#include <windows.h>

#include "NClasses/NHeldFolder.h"
#include "NClasses/NLongPath.h"
#include "NClasses/NMemory.h"
#include "NClasses/NUtfConvert.h"
#include "NTlsKeyLog.h"

namespace {

// The path made absolute against the current folder, as the system resolves it, in UTF-8; empty when it
// cannot be.
NString AbsolutePath(const char* path) {
  NLongPath lp;
  if (!Utf8ToLongPath(path, &lp)) return StringNull();
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(LongPathData(&lp));
  NString out = StringNull();
  DWORD n = wide[0] ? GetFullPathNameW(wide, 0, nullptr, nullptr) : 0;
  wchar_t* full = n ? static_cast<wchar_t*>(MemAlloc(static_cast<u64>(n) * sizeof(wchar_t))) : nullptr;
  if (full && GetFullPathNameW(wide, n, full, nullptr) < n) {
    NWString text = WStringFromData(reinterpret_cast<const wchar16*>(full), static_cast<i32>(wcslen(full)));
    out = WideToUtf8(&text);
    WStringRelease(&text);
  }
  MemFree(full);
  LongPathFree(&lp);
  return out;
}

}  // namespace

// The log's folder is reached from its volume's root with every level held and checked, and the file is
// opened for appending through it: one plain file with this one name (no link on the way or in its place,
// no other hard link to it), created only there when missing.
bool KeyLogOpenFile(const char* path, NFileHandle* out) {
  if (!path || !out || out->value != -1) return false;
  NString full = AbsolutePath(path);
  i32 cut = StringFindLastChar(&full, '\\');
  NString folderPath = cut >= 0 ? StringLeft(&full, cut + 1) : StringNull();
  NString leaf = cut >= 0 ? StringMid(&full, cut + 1) : StringNull();
  NHeldFolder folder;
  HeldFolderInit(&folder);
  bool ok = StringLength(&leaf) > 0 && HeldFolderOpenPath(&folder, StringData(&folderPath), nullptr) == 0 &&
            HeldFolderOpenFile(&folder, StringData(&leaf), kHeldFolderAppend, out) == 0;
  NFileAtInfo info;
  if (ok) ok = FileAtQuery(out, &info) && info.links == 1;
  if (!ok) FileHandleClose(out);
  HeldFolderRelease(&folder);
  StringRelease(&leaf);
  StringRelease(&folderPath);
  StringRelease(&full);
  return ok;
}
