/*
 * Answers two questions about the system drive through Win32: what stands at a path, and how full
 * the Recycle Bin is. The UTF-8 text is turned into a wide string for the call, and that string is
 * released before the function returns. When the answer is false the outputs are zero.
 */
#include <windows.h>
#include <shellapi.h>

#include "CDriveProbe.h"
#include "NClasses/NUtfConvert.h"
#include "VerifiedFile.h"

namespace {
NWString WideLong(const char* path) {
  NString longForm = PathTextLongForm(path);
  NWString wide = StringLength(&longForm) > 0 ? Utf8ToWide(&longForm) : WStringNull();
  StringRelease(&longForm);
  return wide;
}

const wchar_t* W(const NWString* s) { return reinterpret_cast<const wchar_t*>(WStringData(s)); }

// Joins the two 32-bit halves of the length: high 1 and low 5 give 4294967301. A folder's size is
// set to 0.
void Fill(NPathLookup* out, DWORD attributes, DWORD high, DWORD low) {
  out->isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out->isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  out->size = out->isDirectory ? 0 : (static_cast<u64>(high) << 32) | low;
}
}  // namespace

bool LookUpRulePath(const char* path, NPathLookup* out) {
  *out = {};
  NWString wide = WideLong(path);
  if (WStringLength(&wide) == 0) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  bool found = GetFileAttributesExW(W(&wide), GetFileExInfoStandard, &data) != 0;
  if (found) {
    Fill(out, data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
  } else {
    // Any failure of the attribute query leads here, a missing file included, so this search has
    // the last word.
    WIN32_FIND_DATAW find;
    HANDLE h = FindFirstFileExW(W(&wide), FindExInfoBasic, &find, FindExSearchNameMatch, nullptr, 0);
    found = h != INVALID_HANDLE_VALUE;
    if (found) {
      Fill(out, find.dwFileAttributes, find.nFileSizeHigh, find.nFileSizeLow);
      FindClose(h);
    }
  }
  WStringRelease(&wide);
  return found;
}

bool QueryRecycleBin(const char* root, u64* bytes, u64* items) {
  NString text = StringFromCStr(root);
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  SHQUERYRBINFO info = {};
  // The shell requires the structure's size to be set before the call.
  info.cbSize = sizeof(info);
  bool ok = SHQueryRecycleBinW(W(&wide), &info) == S_OK;
  WStringRelease(&wide);
  *bytes = ok && info.i64Size > 0 ? static_cast<u64>(info.i64Size) : 0;
  *items = ok && info.i64NumItems > 0 ? static_cast<u64>(info.i64NumItems) : 0;
  return ok;
}
