/*
 * Opens files by their long form and compares final paths to tell a file from a link to it. The
 * expected path is built from the folder's final path plus the file's own name, then compared with
 * the path the handle reports. The scan variant differs only in taking the folder's final path
 * from the scan when it is there. Identity is read whole, or as volume and index through two
 * separate system calls.
 */
#include <windows.h>
#include <winternl.h>

#include "NClasses/NPath.h"
#include "NClasses/NUtfConvert.h"
#include "PathCompare.h"
#include "ReadOnlyFile.h"
#include "VerifiedFile.h"

bool ReadOnlyFileOpen(NFileHandle* h, const char* path) {
  NString longForm = PathTextLongForm(path);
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

namespace {

// The final path of a folder given by its path, followed through links on purpose: a scan root may
// itself be a link the user chose. Null when it cannot be opened.
NString FolderFinalPath(const char* folder, const char* driveHint) {
  NString cut = StringNull();
  NString longForm = PathTextTrim(folder, &cut) ? PathTextLongForm(StringData(&cut)) : StringNull();
  NString final = StringNull();
  if (StringLength(&longForm) > 0) {
    NWString wide = Utf8ToWide(&longForm);
    // Access 0 is enough to ask for the path, and FILE_FLAG_BACKUP_SEMANTICS is what lets
    // CreateFileW open a folder at all. Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through
    // a link to its target.
    HANDLE dir = CreateFileW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    WStringRelease(&wide);
    if (dir != INVALID_HANDLE_VALUE) {
      // Only borrows the handle for the query; CloseHandle below ends it.
      NFileHandle held = {reinterpret_cast<i64>(dir)};
      final = FileAtFinalPath(&held, driveHint);
      CloseHandle(dir);
    }
  }
  StringRelease(&longForm);
  StringRelease(&cut);
  return final;
}

// Whether the handle's final path is the folder's final path and then name.
bool FinalPathIs(const NFileHandle* h, const NString* folderFinal, const NString* name, const char* driveHint) {
  // An empty folder path means it could not be found, which counts as no match. The check also
  // keeps the last-character index below from going under zero.
  if (StringLength(folderFinal) == 0 || StringLength(name) == 0) return false;
  NString fileFinal = FileAtFinalPath(h, driveHint);
  bool same = false;
  if (StringLength(&fileFinal) > 0) {
    NString expected = StringCopy(folderFinal);
    if (!PathTextIsSeparator(StringData(&expected)[StringLength(&expected) - 1])) StringAppendChar(&expected, '\\');
    StringAppend(&expected, name);
    same = PathTextSame(StringData(&fileFinal), StringData(&expected));
    StringRelease(&expected);
  }
  StringRelease(&fileFinal);
  return same;
}

}  // namespace

bool ReadOnlyFileIsItself(const NFileHandle* h, const char* path) {
  if (h->value == -1) return false;
  NString folder = PathDirName(path);
  NString name = PathBaseName(path);
  NString folderFinal = FolderFinalPath(StringData(&folder), path);
  bool same = FinalPathIs(h, &folderFinal, &name, path);
  StringRelease(&folderFinal);
  StringRelease(&name);
  StringRelease(&folder);
  return same;
}

bool ReadOnlyFileIsItselfIn(NReadOnlyScan* scan, const NFileHandle* h, const char* path) {
  if (h->value == -1) return false;
  NString folder = PathDirName(path);
  NString name = PathBaseName(path);
  const NString* folderFinal = ReadOnlyScanFolder(scan, &folder);
  if (!folderFinal) {
    NString found = FolderFinalPath(StringData(&folder), path);
    // The scan takes over found, so it is not released here. An empty result is remembered as
    // well: files of a folder that could not be opened fail without a new attempt while its slot
    // lasts.
    folderFinal = ReadOnlyScanRemember(scan, &folder, &found);
  }
  bool same = FinalPathIs(h, folderFinal, &name, path);
  StringRelease(&name);
  StringRelease(&folder);
  return same;
}

bool ReadOnlyFileVolume(const NFileHandle* h, u64* volume) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (h->value == -1 || !GetFileInformationByHandle(reinterpret_cast<HANDLE>(h->value), &info)) return false;
  *volume = info.dwVolumeSerialNumber;
  return true;
}

bool ReadOnlyFileIndex(const NFileHandle* h, u64* index) {
  if (h->value == -1) return false;
  // FileInternalInformation: the file index alone, without the volume's serial number.
  LARGE_INTEGER internal = {};
  IO_STATUS_BLOCK io = {};
  // On success the call fills exactly the eight bytes of internal. An NTSTATUS below zero is a
  // warning or an error, and both are treated as no answer.
  NTSTATUS status = NtQueryInformationFile(reinterpret_cast<HANDLE>(h->value), &io, &internal, sizeof(internal),
                                           static_cast<FILE_INFORMATION_CLASS>(6));
  if (status < 0) return false;
  *index = static_cast<u64>(internal.QuadPart);
  return true;
}
