#include <windows.h>

#include "NClasses/NPath.h"
#include "NClasses/NUtfConvert.h"
#include "PathCompare.h"
#include "ReadOnlyFile.h"
#include "VerifiedFile.h"

bool ReadOnlyFileOpen(NFileHandle* h, const char* path) {
  NString longForm = LongFormOf(path);
  bool ok = StringLength(&longForm) > 0 && FileOpenRead(h, StringData(&longForm));
  StringRelease(&longForm);
  return ok;
}

bool ReadOnlyFileIdentity(const NFileHandle* h, NFileIdentity* out) {
  NFileAtInfo info;
  if (!FileAtQuery(h, &info)) return false;
  *out = info.identity;
  return true;
}

bool ReadOnlyFileIsItself(const NFileHandle* h, const char* path) {
  if (h->value == -1) return false;
  NString folder = PathDirName(path);
  NString name = PathBaseName(path);
  NString cut = StringNull();
  NString longForm = TrimTrailingSeparators(StringData(&folder), &cut) ? LongFormOf(StringData(&cut)) : StringNull();
  bool same = false;
  if (StringLength(&longForm) > 0 && StringLength(&name) > 0) {
    // The folder is followed on purpose: a scan root may itself be a link the user chose.
    NWString wide = Utf8ToWide(&longForm);
    HANDLE dir = CreateFileW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    WStringRelease(&wide);
    if (dir != INVALID_HANDLE_VALUE) {
      NString folderFinal = HandleFinalPath(dir, path);
      CloseHandle(dir);
      NString fileFinal = HandleFinalPath(reinterpret_cast<HANDLE>(h->value), path);
      if (StringLength(&folderFinal) > 0 && StringLength(&fileFinal) > 0) {
        NString expected = StringCopy(&folderFinal);
        if (!IsPathSeparator(StringData(&expected)[StringLength(&expected) - 1])) StringAppendChar(&expected, '\\');
        StringAppend(&expected, &name);
        same = FinalPathMatches(StringData(&fileFinal), StringData(&expected));
        StringRelease(&expected);
      }
      StringRelease(&folderFinal);
      StringRelease(&fileFinal);
    }
  }
  StringRelease(&longForm);
  StringRelease(&cut);
  StringRelease(&name);
  StringRelease(&folder);
  return same;
}
