#include <windows.h>

#include "DataFolder.h"
#include "FolderRefusal.h"
#include "NClasses/NKnownFolders.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NFileSystem.h"
#include "NClasses/NMemory.h"
#include "NClasses/NRandom.h"
#include "NClasses/NTreeWalker.h"
#include "NClasses/NUtfConvert.h"
#include "SelfTestSandbox.h"
#include "VerifiedFile.h"

const char kProductFolderName[] = "Zephra";
const char kHistoryFileName[] = "data\\history.jsonl";
const char kExcludesFileName[] = "data\\excludes.txt";
const char kQuarantineFolderName[] = "quarantine";

namespace {
NString JoinBackslash(const NString* folder, const char* name) {
  NString out = StringCopy(folder);
  i32 n = StringLength(&out);
  if (n > 0 && StringData(&out)[n - 1] != '\\' && StringData(&out)[n - 1] != '/') StringAppendChar(&out, '\\');
  StringAppendCStr(&out, name);
  return out;
}

void CutTrailingSeparators(NString* path) {
  i32 n = StringLength(path);
  while (n > 3 && (StringData(path)[n - 1] == '\\' || StringData(path)[n - 1] == '/')) --n;
  if (n != StringLength(path)) {
    NString cut = StringLeft(path, n);
    StringRelease(path);
    *path = cut;
  }
}

enum EntryKind : u8 { kEntryFile, kEntryDirectory, kEntryLink };

struct EntryList {
  NString* names;
  u8* kinds;
  i32 count;
  i32 capacity;
  bool failed;
};

bool CollectEntry(const NFileAtEntry* entry, void* user) {
  EntryList* list = static_cast<EntryList*>(user);
  if (list->count == list->capacity) {
    i32 capacity = list->capacity ? list->capacity * 2 : 32;
    NString* names = static_cast<NString*>(MemRealloc(list->names, sizeof(NString) * static_cast<u64>(capacity)));
    if (names) list->names = names;
    u8* kinds = static_cast<u8*>(MemRealloc(list->kinds, static_cast<u64>(capacity)));
    if (kinds) list->kinds = kinds;
    if (!names || !kinds) {
      list->failed = true;
      return false;
    }
    list->capacity = capacity;
  }
  u32 a = entry->attributes;
  list->names[list->count] = StringFromCStr(entry->name);
  list->kinds[list->count] = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? kEntryLink
                             : (a & FILE_ATTRIBUTE_DIRECTORY)   ? kEntryDirectory
                                                                : kEntryFile;
  ++list->count;
  return true;
}

bool IsLinkEntry(const char* path) { return IsLinkPath(path); }

// An entry named "portable.flag" lies beside the executable.
bool IsPortable(const NString* exeDir) {
  if (StringLength(exeDir) == 0) return false;
  NString flag = JoinBackslash(exeDir, "portable.flag");
  bool portable = PathExists(&flag);
  StringRelease(&flag);
  return portable;
}

bool RemoveLink(const char* path) { return DeleteLinkItself(path) == kFileActOk; }

// Empties an opened folder. Its entries are listed through its handle and each is reached from that
// handle again, so a sub-folder swapped for a link meanwhile is never entered: the removal stays in the
// folders that were opened, and neither a link (a Unix file symlink looks like a plain file under Wine)
// nor what it points at is ever removed through.
void EmptyFolder(NVerifiedFolder* folder) {
  // The entries are collected first so that nothing is removed while the folder is being listed.
  EntryList list = {};
  FileAtList(&folder->handle, CollectEntry, &list);
  NFileActCheck check = {0, kFileActClearReadOnly, 0};
  for (i32 i = 0; i < list.count; ++i) {
    const char* name = StringData(&list.names[i]);
    if (list.kinds[i] == kEntryDirectory) {
      NVerifiedFolder sub;
      VerifiedFolderInit(&sub);
      if (VerifiedFolderOpenChild(&sub, folder, name)) {
        EmptyFolder(&sub);
        VerifiedDeleteSelf(&sub);
      }
      VerifiedFolderRelease(&sub);
    } else {
      NString path = JoinBackslash(&folder->path, name);
      VerifiedDelete(folder, StringData(&path), list.kinds[i] == kEntryLink ? kFileActLink : kFileActFile,
                     list.kinds[i] == kEntryLink ? nullptr : &check);
      StringRelease(&path);
    }
    StringRelease(&list.names[i]);
  }
  MemFree(list.names);
  MemFree(list.kinds);
}
}  // namespace

NString DataDir() {
  NString sandbox = SelfTestDataDir();
  if (StringLength(&sandbox) > 0) return sandbox;
  NString exeDir = ExeDir();
  if (IsPortable(&exeDir)) {
    CutTrailingSeparators(&exeDir);
    return exeDir;
  }
  StringRelease(&exeDir);
  NString local = LocalAppDataDir();
  if (StringLength(&local) == 0) return local;
  NString dir = JoinBackslash(&local, kProductFolderName);
  StringRelease(&local);
  return dir;
}

u32 DataFolderOpen(NFolderRoot* out) {
  NString sandbox = SelfTestDataDir();
  NString exeDir = StringLength(&sandbox) > 0 ? StringNull() : ExeDir();
  u32 error = 0;
  if (StringLength(&sandbox) > 0) {
    error = FolderRootOpen(out, StringData(&sandbox));
  } else if (IsPortable(&exeDir)) {
    error = FolderRootOpen(out, StringData(&exeDir));
  } else {
    // The local application-data folder as NKnownFolders checks it (or the override the self-test and the
    // tests put in front of it), then the program's folder in it, created through its handle.
    NString local = StringNull();
    const char* chosen = DataDirOverride();
    if (chosen) {
      local = StringFromCStr(chosen);
    } else {
      error = KnownFolderPath(kKnownLocalAppData, &local);
    }
    NFolderRoot parent;
    FolderRootInit(&parent);
    if (error == 0) error = FolderRootOpen(&parent, StringData(&local));
    if (error == 0) error = FolderRootOpenFolder(&parent, kProductFolderName, kFolderRootCreate, out);
    FolderRootRelease(&parent);
    StringRelease(&local);
  }
  StringRelease(&sandbox);
  StringRelease(&exeDir);
  return error;
}

NString DataFilePath(const char* relative) {
  NString dir = DataDir();
  if (StringLength(&dir) == 0) return dir;
  NString path = JoinBackslash(&dir, relative);
  StringRelease(&dir);
  return path;
}

NString DataFolderRefusal(u32 error) {
  if (error == 0) return StringNull();
  NString dir = DataDir();
  NString message = FolderRefusalMessage(error, StringData(&dir));
  StringRelease(&dir);
  return message;
}

bool RemoveTree(const char* folder) {
  if (!folder || !*folder) return false;
  if (IsLinkEntry(folder)) return RemoveLink(folder);
  NVerifiedFolder root;
  VerifiedFolderInit(&root);
  if (!VerifiedFolderOpen(&root, folder)) return false;
  EmptyFolder(&root);
  bool removed = VerifiedDeleteSelf(&root) == kFileActOk;
  VerifiedFolderRelease(&root);
  return removed;
}

NString CreateSelfTestDataDir(const char* name) {
  NString existing = SelfTestDataDir();
  if (StringLength(&existing) > 0) return existing;
  u8 random[4];
  bool haveRandom = RandomBytes(random, 4);
  NString folderName = SelfTestFolderName(name, GetCurrentProcessId(), haveRandom ? random : nullptr);
  NString temp = TempDir();
  NString path = StringLength(&temp) > 0 ? JoinBackslash(&temp, StringData(&folderName)) : StringNull();
  StringRelease(&temp);
  StringRelease(&folderName);
  if (StringLength(&path) == 0 || StringLength(&path) >= 1024) {
    StringRelease(&path);
    return StringNull();
  }
  NFileInfo info;
  if (FsLstat(&path, &info)) {
    if (info.isLink || IsLinkEntry(StringData(&path))) {
      RemoveLink(StringData(&path));
    } else if (info.isDirectory) {
      RemoveTree(StringData(&path));
    }
  }
  if (!EnsureDirectory(&path) || IsLinkEntry(StringData(&path))) {
    StringRelease(&path);
    return StringNull();
  }
  if (!SetDataDirOverride(StringData(&path)) || !SetSelfTestDataDirPath(StringData(&path))) {
    SetDataDirOverride(nullptr);
    RemoveDir(&path);
    StringRelease(&path);
    return StringNull();
  }
  return path;
}

bool RemoveSelfTestDataDir() {
  NString sandbox = SelfTestDataDir();
  if (StringLength(&sandbox) == 0) return true;
  SetSelfTestDataDirPath(nullptr);
  SetDataDirOverride(nullptr);
  RemoveTree(StringData(&sandbox));
  NFileInfo info;
  bool gone = !FsLstat(&sandbox, &info);
  StringRelease(&sandbox);
  return gone;
}
