#include <windows.h>

#include "DataFolder.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NFileSystem.h"
#include "NClasses/NMemory.h"
#include "NClasses/NRandom.h"
#include "NClasses/NTreeWalker.h"
#include "NClasses/NUtfConvert.h"
#include "SelfTestSandbox.h"
#include "VerifiedFile.h"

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
  NString* paths;
  u8* kinds;
  i32 count;
  i32 capacity;
  bool failed;
};

bool CollectEntry(const NWalkEntry* entry, void* user) {
  EntryList* list = static_cast<EntryList*>(user);
  if (list->count == list->capacity) {
    i32 capacity = list->capacity ? list->capacity * 2 : 32;
    NString* paths = static_cast<NString*>(MemRealloc(list->paths, sizeof(NString) * static_cast<u64>(capacity)));
    if (paths) list->paths = paths;
    u8* kinds = static_cast<u8*>(MemRealloc(list->kinds, static_cast<u64>(capacity)));
    if (kinds) list->kinds = kinds;
    if (!paths || !kinds) {
      list->failed = true;
      return false;
    }
    list->capacity = capacity;
  }
  list->paths[list->count] = StringCopy(&entry->path);
  list->kinds[list->count] = entry->isReparse ? kEntryLink : entry->isDirectory ? kEntryDirectory : kEntryFile;
  ++list->count;
  return true;
}

bool IsLinkEntry(const char* path) { return IsLinkPath(path); }

bool RemoveLink(const char* path) { return DeleteLinkItself(path) == kFileActOk; }

// Empties an opened folder: every entry is acted on through a handle whose final path lies where the
// listing said, so neither a link (a Unix file symlink looks like a plain file under Wine) nor a folder
// swapped on the way leads the removal outside the tree.
void EmptyFolder(const NVerifiedFolder* folder) {
  // The entries are collected first so that nothing is removed while the folder is being listed.
  EntryList list = {};
  NTreeWalker walker;
  WalkerInit(&walker);
  WalkerSetMaxDepth(&walker, 1);
  WalkTree(&walker, StringData(&folder->path), CollectEntry, &list);
  NFileActCheck check = {0, kFileActClearReadOnly};
  for (i32 i = 0; i < list.count; ++i) {
    const char* path = StringData(&list.paths[i]);
    switch (list.kinds[i]) {
      case kEntryDirectory: {
        NVerifiedFolder sub;
        VerifiedFolderInit(&sub);
        NString expected = ExpectedFinalPath(StringData(&folder->finalPath), StringData(&folder->path), path);
        if (VerifiedFolderOpen(&sub, path) && FinalPathMatches(StringData(&sub.finalPath), StringData(&expected))) {
          EmptyFolder(&sub);
          VerifiedDeleteSelf(&sub);
        }
        StringRelease(&expected);
        VerifiedFolderRelease(&sub);
        break;
      }
      case kEntryFile: VerifiedDelete(folder, path, kFileActFile, &check); break;
      case kEntryLink: VerifiedDelete(folder, path, kFileActLink, nullptr); break;
    }
    StringRelease(&list.paths[i]);
  }
  MemFree(list.paths);
  MemFree(list.kinds);
}
}  // namespace

NString DataDir() {
  NString sandbox = SelfTestDataDir();
  if (StringLength(&sandbox) > 0) {
    EnsureDirectory(&sandbox);
    return sandbox;
  }
  NString exeDir = ExeDir();
  if (StringLength(&exeDir) > 0) {
    NString flag = JoinBackslash(&exeDir, "portable.flag");
    bool portable = PathExists(&flag);
    StringRelease(&flag);
    if (portable) {
      CutTrailingSeparators(&exeDir);
      return exeDir;
    }
  }
  StringRelease(&exeDir);
  NString local = LocalAppDataDir();
  if (StringLength(&local) == 0) return local;
  NString dir = JoinBackslash(&local, "Zephra");
  StringRelease(&local);
  EnsureDirectory(&dir);
  return dir;
}

NString DataFilePath(const char* name) {
  NString dir = DataDir();
  if (StringLength(&dir) == 0) return dir;
  NString data = JoinBackslash(&dir, "data");
  StringRelease(&dir);
  EnsureDirectory(&data);
  NString path = JoinBackslash(&data, name);
  StringRelease(&data);
  return path;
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
