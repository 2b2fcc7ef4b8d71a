/*
 * Looks up whether a path exists and when it was last written, and moves a file between two
 * folders that are each opened and verified first. Both lookups go through EntryAttributes, which
 * widens the UTF-8 path for Windows.
 */
#include <windows.h>

#include "NClasses/NPath.h"
#include "NClasses/NUtfConvert.h"
#include "PathCompare.h"
#include "Quarantine.h"

namespace {
// Attributes of the entry itself (a link is not followed), through the long form of the path.
bool EntryAttributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  NString longForm = LongFormOf(path);
  // An empty long form leaves wide null, and the length test below then fails the lookup before
  // Windows is asked.
  NWString wide = StringLength(&longForm) > 0 ? Utf8ToWide(&longForm) : WStringNull();
  StringRelease(&longForm);
  bool ok = WStringLength(&wide) > 0 &&
            GetFileAttributesExW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), GetFileExInfoStandard, data);
  WStringRelease(&wide);
  return ok;
}
}  // namespace

bool FileOrDirExists(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return EntryAttributes(path, &data);
}

bool GetFileMtime(const char* path, i64* seconds) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!EntryAttributes(path, &data)) return false;
  i64 ft = (static_cast<i64>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // FILETIME counts 100 ns steps from 1601. The subtraction moves the origin to 1970 and the
  // division gives seconds, so 116444736020000000 becomes 2; times before 1970 come out as 0
  // below.
  i64 s = (ft - 116444736000000000LL) / 10000000;
  if (seconds) *seconds = s > 0 ? s : 0;
  return true;
}

bool MoveFileUtf8(const char* source, const char* target) {
  if (!source || !*source || !target || !*target) return false;
  NString parent = PathDirName(source);
  NString cut = StringNull();
  TrimTrailingSeparators(StringData(&parent), &cut);
  NString targetParent = PathDirName(target);
  NString targetCut = StringNull();
  TrimTrailingSeparators(StringData(&targetParent), &targetCut);
  NString name = PathBaseName(target);
  NVerifiedFolder folder, into;
  VerifiedFolderInit(&folder);
  VerifiedFolderInit(&into);
  // Both parents must open before the move is tried; the target contributes only its base name
  // inside the second folder.
  bool ok = VerifiedFolderOpen(&folder, StringData(&cut)) && VerifiedFolderOpen(&into, StringData(&targetCut)) &&
            VerifiedMove(&folder, source, &into, StringData(&name), nullptr) == kFileActOk;
  VerifiedFolderRelease(&folder);
  VerifiedFolderRelease(&into);
  StringRelease(&parent);
  StringRelease(&cut);
  StringRelease(&targetParent);
  StringRelease(&targetCut);
  StringRelease(&name);
  return ok;
}
