#include <windows.h>

#include <string.h>

#include "DataFolder.h"
#include "FolderRefusal.h"
#include "NClasses/NKnownFolders.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NFileSystem.h"
#include "NClasses/NFolderListing.h"
#include "NClasses/NPath.h"
#include "NClasses/NPathText.h"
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
bool IsLinkEntry(const char* path) { return IsLinkPath(path); }

// An entry named "portable.flag" lies beside the executable.
bool IsPortable(const NString* exeDir) {
  if (StringLength(exeDir) == 0) return false;
  NString flag = PathAppendName(exeDir, "portable.flag");
  bool portable = PathExists(&flag);
  StringRelease(&flag);
  return portable;
}

// Empties an opened folder. Its entries are listed through its handle and each is reached from that
// handle again, checked against the listing, so a sub-folder swapped for a link meanwhile is never
// entered: the removal stays in the folders that were opened, and neither a link (a Unix file symlink
// looks like a plain file under Wine) nor what it points at is ever removed through. False when the
// listing could not be read whole.
bool EmptyFolder(NVerifiedFolder* folder) {
  // The entries are collected first so that nothing is removed while the folder is being listed.
  NFolderListing list;
  bool whole = FolderListingRead(&list, &folder->handle);
  NFileActCheck check = {0, kFileActClearReadOnly, 0};
  for (i32 i = 0; i < list.count; ++i) {
    const NFileAtEntry* e = &list.entries[i];
    NListedKind kind = ListedKindOf(e);
    if (kind == kListedFolder) {
      NVerifiedFolder sub;
      VerifiedFolderInit(&sub);
      if (VerifiedFolderOpenChild(&sub, folder, e, kVerifiedDeletable) == kFileActOk && EmptyFolder(&sub)) {
        VerifiedDeleteSelf(&sub, folder);
      }
      VerifiedFolderRelease(&sub);
    } else {
      VerifiedDeleteEntry(folder, e, kind == kListedLink ? kFileActLink : kFileActFile,
                          kind == kListedLink ? nullptr : &check);
    }
  }
  FolderListingRelease(&list);
  return whole;
}
}  // namespace

NString DataDir() {
  NString sandbox = SelfTestDataDir();
  if (StringLength(&sandbox) > 0) return sandbox;
  NString exeDir = ExeDir();
  if (IsPortable(&exeDir)) {
    PathTextTrimIn(&exeDir);
    return exeDir;
  }
  StringRelease(&exeDir);
  NString local = LocalAppDataDir();
  if (StringLength(&local) == 0) return local;
  NString dir = PathAppendName(&local, kProductFolderName);
  StringRelease(&local);
  return dir;
}

u32 DataFolderOpen(NHeldFolder* out) {
  NString sandbox = SelfTestDataDir();
  NString exeDir = StringLength(&sandbox) > 0 ? StringNull() : ExeDir();
  u32 error = 0;
  if (StringLength(&sandbox) > 0) {
    error = HeldFolderOpenOwn(out, StringData(&sandbox));
  } else if (IsPortable(&exeDir)) {
    error = HeldFolderOpenOwn(out, StringData(&exeDir));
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
    NHeldFolder parent;
    HeldFolderInit(&parent);
    if (error == 0) error = HeldFolderOpenOwn(&parent, StringData(&local));
    if (error == 0) error = HeldFolderOpenFolder(&parent, kProductFolderName, kHeldFolderCreate, out);
    HeldFolderRelease(&parent);
    StringRelease(&local);
  }
  StringRelease(&sandbox);
  StringRelease(&exeDir);
  return error;
}

NString DataFilePath(const char* relative) {
  NString dir = DataDir();
  if (StringLength(&dir) == 0) return dir;
  NString path = PathAppendName(&dir, relative);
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
  // The tree is reached through the folder holding it, checked against that folder's listing: a link in
  // its place is removed as a link, never followed.
  NString cut = StringNull();
  PathTextTrim(folder, &cut);
  NString parentPath = PathDirName(StringData(&cut));
  NString name = PathBaseName(StringData(&cut));
  NVerifiedFolder parent, root;
  VerifiedFolderInit(&parent);
  VerifiedFolderInit(&root);
  NFileAtEntry listed;
  NString spelt = StringNull();
  bool removed = false;
  if (VerifiedFolderOpen(&parent, StringData(&parentPath)) &&
      VerifiedFind(&parent, StringData(&name), &listed, &spelt) == kFileActOk) {
    if (ListedKindOf(&listed) == kListedLink) {
      removed = VerifiedDeleteEntry(&parent, &listed, kFileActLink, nullptr) == kFileActOk;
    } else if (ListedKindOf(&listed) == kListedFolder &&
               VerifiedFolderOpenChild(&root, &parent, &listed, kVerifiedDeletable) == kFileActOk) {
      removed = EmptyFolder(&root) && VerifiedDeleteSelf(&root, &parent) == kFileActOk;
    }
  }
  StringRelease(&spelt);
  VerifiedFolderRelease(&root);
  VerifiedFolderRelease(&parent);
  StringRelease(&name);
  StringRelease(&parentPath);
  StringRelease(&cut);
  return removed;
}

NString CreateSelfTestDataDir(const char* name) {
  NString existing = SelfTestDataDir();
  if (StringLength(&existing) > 0) return existing;
  u8 random[4];
  bool haveRandom = RandomBytes(random, 4);
  NString folderName = SelfTestFolderName(name, GetCurrentProcessId(), haveRandom ? random : nullptr);
  NString temp = TempDir();
  NString path = StringLength(&temp) > 0 ? PathAppendName(&temp, StringData(&folderName)) : StringNull();
  StringRelease(&temp);
  StringRelease(&folderName);
  if (StringLength(&path) == 0 || StringLength(&path) >= 1024) {
    StringRelease(&path);
    return StringNull();
  }
  NFileInfo info;
  if (FsLstat(&path, &info)) {
    if (info.isLink || info.isDirectory || IsLinkEntry(StringData(&path))) RemoveTree(StringData(&path));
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
