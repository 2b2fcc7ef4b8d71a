/*
 * Lists the folder named in the request, measures each child and returns the JSON reply. TreeRoot
 * settles the folder, FillEntry describes one child, and DirSizeBounded adds up a child folder's
 * content within limits of depth and entry count. Sizes are therefore lower bounds for large or
 * deep folders. FolderTree owns the entry array and its strings until the reply has been written.
 */
#include <windows.h>

#include "EnvExpand.h"
#include "FolderTree.h"
#include "JsonScan.h"
#include "NClasses/NMemory.h"
#include "NClasses/NPath.h"
#include "NClasses/NUtfConvert.h"
#include "NClasses/NWideText.h"
#include "UserPath.h"

namespace {

// One budget is shared by the whole recursion below a child: left counts down over all its folders
// while bytes and files add up.
struct SizeBudget {
  i32 left;
  u64 bytes;
  u64 files;
};

// On success data already holds the first entry, which is why the callers loop with do/while. They
// must close the handle with FindClose. A pattern that converts to nothing counts as a failed
// listing.
HANDLE OpenListing(const char* folder, WIN32_FIND_DATAW* data) {
  NString pattern = PathJoin(folder, "*");
  NWString wide = Utf8ToWide(&pattern);
  StringRelease(&pattern);
  HANDLE find = WStringLength(&wide) > 0 ? FindFirstFileW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), data)
                                         : INVALID_HANDLE_VALUE;
  WStringRelease(&wide);
  return find;
}

// Every folder below a drive root lists itself and its parent under these names; recursing into
// them would count the same files again.
bool IsDots(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

// Lists one folder within the budget: every entry seen takes one from it before anything else.
void DirSizeBounded(const char* folder, i32 depth, SizeBudget* budget) {
  // The child itself is depth 0, so files in child\a\b\c\d still count, while a folder inside d is
  // depth 5 and returns at once.
  if (depth > 4 || budget->left <= 0) return;
  WIN32_FIND_DATAW data;
  HANDLE find = OpenListing(folder, &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // With left at 1 this entry is still handled; the next one finds 0 and stops. The value stays
    // at or below zero, so the calling levels stop at their next entry too. The dot entries also
    // use up budget.
    if (budget->left-- <= 0) break;
    if (IsDots(data.cFileName)) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A linked folder can lead to another volume or back to a parent, so its content is not
      // counted here.
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      NString name = WideZToUtf8(reinterpret_cast<const wchar16*>(data.cFileName));
      NString path = PathJoin(folder, StringData(&name));
      DirSizeBounded(StringData(&path), depth + 1, budget);
      StringRelease(&path);
      StringRelease(&name);
    } else {
      // The size comes in two 32-bit halves, and the high one is widened before the shift: high 1
      // and low 0 give 4294967296 bytes.
      budget->bytes += (u64(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      budget->files++;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

NString JunctionTarget(const char* path) {
  NString text = StringFromCStr(path);
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  NString target = StringNull();
  // Access 0 is enough to ask for the path. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder,
  // and without FILE_FLAG_OPEN_REPARSE_POINT the handle is that of the target, not of the link.
  HANDLE h = WStringLength(&wide) > 0
                 ? CreateFileW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                 : INVALID_HANDLE_VALUE;
  WStringRelease(&wide);
  if (h == INVALID_HANDLE_VALUE) return target;
  wchar_t buffer[1020];
  DWORD n = GetFinalPathNameByHandleW(h, buffer, 1020, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  // The call returns 0 on failure, and the needed size when the buffer is too small. Both leave
  // the target empty.
  if (n < 1 || n > 1018) return target;
  // "\\?\D:\Data" has n = 11; skipping the 4 prefix characters leaves "D:\Data" with length 7.
  const wchar_t* start = (n >= 4 && wcsncmp(buffer, L"\\\\?\\", 4) == 0) ? buffer + 4 : buffer;
  return WideNToUtf8(reinterpret_cast<const wchar16*>(start), static_cast<i32>(n - (start - buffer)));
}

// Expects a zeroed entry, because each branch sets only its own fields.
void FillEntry(const char* root, const WIN32_FIND_DATAW& data, FolderTreeEntry* e) {
  e->name = WideZToUtf8(reinterpret_cast<const wchar16*>(data.cFileName));
  e->path = PathJoin(root, StringData(&e->name));
  e->isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A linked folder is shown with its target and keeps size and file count 0, as its content lies
  // elsewhere.
  if (e->isDir && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    e->isJunction = true;
    e->junctionTarget = JunctionTarget(StringData(&e->path));
  } else if (e->isDir) {
    // Each child starts with a full budget, so one huge folder cannot use up the share of those
    // listed after it.
    SizeBudget budget = {kFolderTreeBudget, 0, 0};
    DirSizeBounded(StringData(&e->path), 0, &budget);  // the child's own entries, then four levels
    e->sizeBytes = budget.bytes;
    e->fileCount = budget.files;
  } else {
    e->sizeBytes = (u64(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    e->fileCount = 1;
  }
}

NString TreeRoot(const char* args) {
  NString raw = JsonFindString(args, "path");
  NString root = NormalizeUserPath(&raw);
  StringRelease(&raw);
  // A path too short to name even a drive falls back to the user's profile folder, and then to
  // "C:\" if that variable gives nothing usable.
  if (StringLength(&root) >= 2) return root;
  StringRelease(&root);
  root = ExpandEnvUtf8("%USERPROFILE%");
  if (StringLength(&root) >= 3) return root;
  StringRelease(&root);
  return StringFromCStr("C:\\");
}

}  // namespace

NString FolderTree(const char* args) {
  NString root = TreeRoot(args);
  NString parent = FolderTreeParent(StringData(&root));
  WIN32_FIND_DATAW data;
  HANDLE find = OpenListing(StringData(&root), &data);
  // Entries is null both when the listing failed and when memory ran out. In the second case find
  // is still valid, and the reply is a normal one with no items.
  FolderTreeEntry* entries = find != INVALID_HANDLE_VALUE
                                 ? static_cast<FolderTreeEntry*>(MemCalloc(kMaxFolderTreeEntries, sizeof(FolderTreeEntry)))
                                 : nullptr;
  i32 count = 0;
  if (entries) {
    do {
      // In a do/while, continue jumps to the condition, so the next entry is still fetched.
      if (IsDots(data.cFileName) || !data.cFileName[0]) continue;
      FillEntry(StringData(&root), data, &entries[count]);
      // A name that converts to nothing is dropped, and its cleared slot serves the next entry.
      if (StringIsEmpty(&entries[count].name)) FolderTreeEntryRelease(&entries[count]);
      else count++;
    } while (count < kMaxFolderTreeEntries && FindNextFileW(find, &data));
    SortFolderTreeEntries(entries, count);
  }
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  // The handle is closed by now; only its value is compared, to tell a failed listing from an
  // empty folder.
  NString out = find == INVALID_HANDLE_VALUE ? FolderTreeUnlistedJson(StringData(&root), StringData(&parent))
                                             : FolderTreeJson(StringData(&root), StringData(&parent), entries, count);
  for (i32 i = 0; i < count; ++i) FolderTreeEntryRelease(&entries[i]);
  MemFree(entries);
  StringRelease(&parent);
  StringRelease(&root);
  return out;
}
