#include <windows.h>

#include <string.h>

#include "NClasses/NMemory.h"
#include "NClasses/NUtfConvert.h"
#include "PathCompare.h"
#include "VerifiedFile.h"

namespace {
constexpr i64 kUnixEpochFileTime = 116444736000000000LL;

NFileActResult ClassifyError(u32 error) {
  switch (error) {
    case 0: return kFileActOk;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return kFileActGone;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return kFileActLocked;
    case ERROR_ACCESS_DENIED: return kFileActDenied;
    case ERROR_DIRECTORY: return kFileActChanged;  // a folder on the way is not a folder
    default: return kFileActOther;
  }
}

// An entry about to be acted on: the handle of the folder holding it (borrowed), its name there and
// the final path it must have.
struct ActTarget {
  const NFileHandle* dir;
  NString name;
  NString expectedFinal;
};

void ActTargetRelease(ActTarget* t) {
  StringRelease(&t->name);
  StringRelease(&t->expectedFinal);
}

bool IsPlainFolder(const NFileAtInfo* info) {
  return (info->attributes & FILE_ATTRIBUTE_DIRECTORY) && !(info->attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Goes down from the folder's handle, one relative open per level, to the folder holding path. Each
// level must be a plain folder; the deepest one reached is kept for the next act.
NFileActResult ReachParent(NVerifiedFolder* f, const char* path, ActTarget* out) {
  out->dir = nullptr;
  out->name = StringNull();
  out->expectedFinal = StringNull();
  if (!f || f->handle.value == -1 || !path) return kFileActOther;
  i64 units = Utf16UnitCount(path);
  if (units < 0 || units >= kMaxPathUnits) return kFileActOther;
  NString rest = RelativePathBelow(StringData(&f->path), path);
  if (StringLength(&rest) == 0) {
    StringRelease(&rest);
    return kFileActChanged;  // not below the folder
  }
  char* chars = StringChars(&rest);
  for (i32 i = 0; i < StringLength(&rest); ++i)
    if (chars[i] == '/') chars[i] = '\\';
  i32 cut = StringFindLastChar(&rest, '\\');
  NString parent = cut > 0 ? StringLeft(&rest, cut) : StringNull();
  out->name = StringMid(&rest, cut + 1);
  out->expectedFinal = ExpectedFinalPath(StringData(&f->finalPath), StringData(&f->path), path);
  StringRelease(&rest);
  NFileActResult result = FileAtNameValid(StringData(&out->name)) ? kFileActOk : kFileActOther;
  if (result == kFileActOk && StringLength(&parent) == 0) {
    out->dir = &f->handle;
  } else if (result == kFileActOk && StringEquals(&parent, &f->cachedRelative) && f->cachedHandle.value != -1) {
    out->dir = &f->cachedHandle;
  } else if (result == kFileActOk) {
    FileHandleClose(&f->cachedHandle);
    StringRelease(&f->cachedRelative);
    NFileHandle level;
    FileHandleInit(&level);
    const NFileHandle* from = &f->handle;
    const char* p = StringData(&parent);
    while (result == kFileActOk && *p) {
      const char* end = strchr(p, '\\');
      NString segment = end ? StringFromData(p, static_cast<i32>(end - p)) : StringFromCStr(p);
      p = end ? end + 1 : p + strlen(p);
      NFileHandle next;
      FileHandleInit(&next);
      u32 error = FileAtNameValid(StringData(&segment))
                      ? FileAtOpen(from, StringData(&segment), kFileAtList, kFileAtAnyKind, &next)
                      : ERROR_INVALID_NAME;
      StringRelease(&segment);
      NFileAtInfo info;
      if (error != 0) {
        result = error == ERROR_FILE_NOT_FOUND ? kFileActGone : ClassifyError(error);
      } else if (!FileAtQuery(&next, &info) || !IsPlainFolder(&info)) {
        result = kFileActChanged;
      }
      FileHandleClose(&level);
      level = next;
      from = &level;
    }
    if (result == kFileActOk) {
      f->cachedHandle = level;
      f->cachedRelative = StringCopy(&parent);
      out->dir = &f->cachedHandle;
    } else {
      FileHandleClose(&level);
    }
  }
  StringRelease(&parent);
  if (result != kFileActOk) ActTargetRelease(out);
  return result;
}

bool KindMatches(NFileActKind kind, u32 attributes) {
  bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (kind == kFileActFile) return !reparse && !directory;
  if (kind == kFileActDirectory) return !reparse && directory;
  return reparse;
}

// Opens the entry itself inside t->dir (a link is opened, not followed) and checks that it is what is
// expected and where it is expected. On success out is open.
NFileActResult OpenEntry(const ActTarget* t, NFileActKind kind, u32 access, const NFileActCheck* check, NFileHandle* out,
                         NFileAtInfo* info) {
  FileHandleInit(out);
  u32 error = FileAtOpen(t->dir, StringData(&t->name), access, kFileAtAnyKind, out);
  if (error != 0) return ClassifyError(error);
  NFileActResult result = kFileActOk;
  if (!FileAtQuery(out, info)) {
    result = kFileActOther;
  } else if (!KindMatches(kind, info->attributes)) {
    result = kFileActChanged;
  } else {
    // The final path tells a file link (which Wine shows as a plain file, and opens through) and a
    // folder on the way that Wine followed from the entry that was listed.
    NString final = FileAtFinalPath(out, StringData(&t->expectedFinal));
    if (!FinalPathMatches(StringData(&final), StringData(&t->expectedFinal))) result = kFileActChanged;
    StringRelease(&final);
  }
  if (result == kFileActOk && check && check->modifiedBefore > 0) {
    i64 ft = info->lastWriteTime;
    i64 seconds = ft > kUnixEpochFileTime ? (ft - kUnixEpochFileTime) / 10000000 : 0;
    if (seconds <= 0 || seconds > check->modifiedBefore) result = kFileActChanged;
  }
  if (result == kFileActOk && check && (check->flags & kFileActCheckSize) && info->size != check->size) {
    result = kFileActChanged;
  }
  if (result != kFileActOk) FileHandleClose(out);
  return result;
}

// What a name inside dir holds after an act on a file of identity: nothing, that very file, or something
// else (or something that cannot be told). The system may not have done what it reported: Wine deletes at
// the last close, and renames, by the path it stored at open time, so a folder on the way swapped
// meanwhile leaves the checked file where it was; and under Wine a file reached through a swapped folder
// may not even answer for its identity.
enum NameHolds { kNameEmpty, kNameSame, kNameOther };

NameHolds WhatNameHolds(const NFileHandle* dir, const char* name, const NFileIdentity* identity) {
  NFileHandle h;
  FileHandleInit(&h);
  u32 error = FileAtOpen(dir, name, 0, kFileAtAnyKind, &h);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return kNameEmpty;
  // Another error (a delete still pending on Windows answers "access denied") says nothing for sure.
  if (error != 0) return error == ERROR_ACCESS_DENIED ? kNameEmpty : kNameOther;
  NFileAtInfo info;
  bool same = FileAtQuery(&h, &info) && FileIdentityEquals(&info.identity, identity);
  FileHandleClose(&h);
  return same ? kNameSame : kNameOther;
}

NFileActResult DeleteOpened(const ActTarget* t, NFileHandle* h, const NFileAtInfo* info, bool clearReadOnly) {
  u32 error = 0;
  bool cleared = false;
  if (clearReadOnly && (info->attributes & FILE_ATTRIBUTE_READONLY) && !(info->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (info->links > 1) {
      // The flag belongs to the file, and other names (perhaps outside the tree) keep it: delete this
      // name without it where the system can, and never clear it.
      error = FileAtSetDeletePendingKeepingReadOnly(h);
      if (error != 0) error = ERROR_ACCESS_DENIED;
    } else {
      cleared = FileAtSetAttributes(h, info->attributes & ~static_cast<u32>(FILE_ATTRIBUTE_READONLY)) == 0;
      error = FileAtSetDeletePending(h, true);
    }
  } else {
    error = FileAtSetDeletePending(h, true);
  }
  // A failed delete leaves the file as it was found.
  if (error != 0 && cleared) FileAtSetAttributes(h, info->attributes);
  FileHandleClose(h);
  if (error != 0) return error == ERROR_FILE_NOT_FOUND ? kFileActOther : ClassifyError(error);
  return WhatNameHolds(t->dir, StringData(&t->name), &info->identity) == kNameEmpty ? kFileActOk : kFileActChanged;
}

// A new file name in dir with the bytes and times of source, deleted when it is closed unless it is kept:
// a copy cut short, the process killed included, leaves nothing.
NFileActResult CreateCopyIn(const NFileHandle* dir, const char* name, const NFileHandle* source,
                            const NFileAtInfo* sourceInfo, NFileAtTransient* out) {
  FileAtTransientInit(out);
  u32 error = FileAtTransientCreate(dir, name, out);
  if (error != 0) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? kFileActOther : ClassifyError(error);
  }
  NFileAtInfo times = *sourceInfo;
  bool ok = FileAtCopyData(source, &out->file) && FileAtSetBasic(&out->file, &times, false) == 0 &&
            FileFlush(&out->file);
  if (!ok) {
    FileAtTransientRelease(out);
    return kFileActOther;
  }
  return kFileActOk;
}

// Makes a copy made by CreateCopyIn permanent and gives it the source's attributes.
bool KeepCopy(NFileAtTransient* copy, const NFileAtInfo* sourceInfo) {
  bool ok = FileAtTransientKeep(copy) == 0;
  if (ok) FileAtSetAttributes(&copy->file, sourceInfo->attributes);
  return ok;
}

// Takes a kept copy away again: its name inside dir, while that still holds the copy.
void DropKeptCopy(const NFileHandle* dir, const char* name, const NFileIdentity* identity) {
  NFileHandle h;
  FileHandleInit(&h);
  NFileAtInfo info;
  if (FileAtOpen(dir, name, kFileAtDelete, kFileAtFile, &h) == 0 && FileAtQuery(&h, &info) &&
      FileIdentityEquals(&info.identity, identity)) {
    FileAtSetDeletePending(&h, true);
  }
  FileHandleClose(&h);
}

NString JoinName(const NString* folder, const char* name) {
  NString out = StringCopy(folder);
  i32 n = StringLength(&out);
  if (n > 0 && !IsPathSeparator(StringData(&out)[n - 1])) StringAppendChar(&out, '\\');
  StringAppendCStr(&out, name);
  return out;
}

// Opens path as a folder (a link is refused, whatever Wine opens through it).
bool OpenFolderByPath(NVerifiedFolder* folder, const char* path) {
  NString longForm = LongFormOf(path);
  if (StringLength(&longForm) == 0) {
    StringRelease(&longForm);
    return false;
  }
  // Wine opens the target of a Unix folder link even when asked not to, so the entry's own attributes
  // are read by name as well; the final path then tells a link swapped in between.
  NString text = StringCopy(&longForm);
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  DWORD own = GetFileAttributesW(reinterpret_cast<const wchar_t*>(WStringData(&wide)));
  WStringRelease(&wide);
  NFileHandle h;
  FileHandleInit(&h);
  NFileAtInfo info;
  bool ok = own != INVALID_FILE_ATTRIBUTES && !(own & FILE_ATTRIBUTE_REPARSE_POINT) &&
            FileAtOpenPath(StringData(&longForm), kFileAtList, kFileAtDirectory, &h) == 0 && FileAtQuery(&h, &info) &&
            IsPlainFolder(&info);
  StringRelease(&longForm);
  NString final = ok ? FileAtFinalPath(&h, path) : StringNull();
  if (!ok || StringLength(&final) == 0) {
    FileHandleClose(&h);
    StringRelease(&final);
    return false;
  }
  folder->path = StringFromCStr(path);
  folder->finalPath = final;
  folder->handle = h;
  folder->identity = info.identity;
  return true;
}
}  // namespace

NString HandleFinalPath(void* handle, const char* driveHint) {
  NFileHandle h = {reinterpret_cast<i64>(handle)};
  return FileAtFinalPath(&h, driveHint);
}

void VerifiedFolderInit(NVerifiedFolder* folder) {
  folder->path = StringNull();
  folder->finalPath = StringNull();
  FileHandleInit(&folder->handle);
  folder->identity = NFileIdentity{0, 0};
  folder->cachedRelative = StringNull();
  FileHandleInit(&folder->cachedHandle);
}

void VerifiedFolderRelease(NVerifiedFolder* folder) {
  StringRelease(&folder->path);
  StringRelease(&folder->finalPath);
  FileHandleClose(&folder->handle);
  StringRelease(&folder->cachedRelative);
  FileHandleClose(&folder->cachedHandle);
}

bool VerifiedFolderOpen(NVerifiedFolder* folder, const char* path) {
  VerifiedFolderRelease(folder);
  return OpenFolderByPath(folder, path);
}

bool VerifiedFolderOpenExact(NVerifiedFolder* folder, const char* path) {
  if (!VerifiedFolderOpen(folder, path)) return false;
  NString cut = StringNull();
  TrimTrailingSeparators(path, &cut);
  bool exact = FinalPathMatches(StringData(&folder->finalPath), StringData(&cut));
  StringRelease(&cut);
  if (!exact) VerifiedFolderRelease(folder);
  return exact;
}

bool VerifiedFolderOpenChild(NVerifiedFolder* folder, NVerifiedFolder* parent, const char* name) {
  VerifiedFolderRelease(folder);
  if (!parent || parent->handle.value == -1 || !FileAtNameValid(name)) return false;
  NFileHandle h;
  FileHandleInit(&h);
  // Delete access where it is granted, so that the folder can go once it is empty.
  u32 error = FileAtOpen(&parent->handle, name, kFileAtList | kFileAtDelete, kFileAtDirectory, &h);
  if (error == ERROR_ACCESS_DENIED) error = FileAtOpen(&parent->handle, name, kFileAtList, kFileAtDirectory, &h);
  NFileAtInfo info;
  if (error != 0 || !FileAtQuery(&h, &info) || !IsPlainFolder(&info)) {
    FileHandleClose(&h);
    return false;
  }
  NString expected = JoinName(&parent->finalPath, name);
  NString final = FileAtFinalPath(&h, StringData(&expected));
  bool where = FinalPathMatches(StringData(&final), StringData(&expected));
  StringRelease(&final);
  if (!where) {
    StringRelease(&expected);
    FileHandleClose(&h);
    return false;
  }
  folder->path = JoinName(&parent->path, name);
  folder->finalPath = expected;
  folder->handle = h;
  folder->identity = info.identity;
  return true;
}

NFileActResult VerifiedDelete(NVerifiedFolder* folder, const char* path, NFileActKind kind, const NFileActCheck* check) {
  ActTarget t;
  NFileActResult result = ReachParent(folder, path, &t);
  if (result != kFileActOk) return result;
  bool clear = check && (check->flags & kFileActClearReadOnly);
  NFileHandle h;
  NFileAtInfo info;
  result = OpenEntry(&t, kind, kFileAtDelete | (clear ? kFileAtWriteAttributes : 0), check, &h, &info);
  if (result == kFileActOk) result = DeleteOpened(&t, &h, &info, clear);
  ActTargetRelease(&t);
  return result;
}

NFileActResult VerifiedOpenFile(NVerifiedFolder* folder, const char* path, const NFileActCheck* check, NFileHandle* out,
                                NFileAtInfo* info) {
  FileHandleInit(out);
  ActTarget t;
  NFileActResult result = ReachParent(folder, path, &t);
  if (result != kFileActOk) return result;
  NFileAtInfo own;
  result = OpenEntry(&t, kFileActFile, kFileAtReadData, check, out, info ? info : &own);
  ActTargetRelease(&t);
  return result;
}

NFileActResult VerifiedOpenEntry(NVerifiedFolder* folder, const char* name, bool create, NFileHandle* out,
                                 NFileAtInfo* info) {
  FileHandleInit(out);
  if (!folder || folder->handle.value == -1 || !FileAtNameValid(name)) return kFileActOther;
  ActTarget t = {&folder->handle, StringFromCStr(name), JoinName(&folder->finalPath, name)};
  NFileAtInfo own;
  NFileActResult result = OpenEntry(&t, kFileActFile, kFileAtReadData | kFileAtWriteData, nullptr, out, info ? info : &own);
  if (result == kFileActGone && create) {
    NFileHandle created;
    FileHandleInit(&created);
    u32 error = FileAtCreate(&folder->handle, name, &created);
    FileHandleClose(&created);
    // Created now, or by someone else just now: either way it is opened and checked as found.
    if (error == 0 || error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      result = OpenEntry(&t, kFileActFile, kFileAtReadData | kFileAtWriteData, nullptr, out, info ? info : &own);
    } else {
      result = ClassifyError(error);
    }
  }
  ActTargetRelease(&t);
  return result;
}

NFileActResult VerifiedMove(NVerifiedFolder* folder, const char* path, NVerifiedFolder* target, const char* name,
                            const NFileActCheck* check) {
  if (!target || target->handle.value == -1 || !FileAtNameValid(name)) return kFileActOther;
  ActTarget t;
  NFileActResult result = ReachParent(folder, path, &t);
  if (result != kFileActOk) return result;
  NFileHandle h;
  NFileAtInfo info;
  result = OpenEntry(&t, kFileActFile, kFileAtDelete | kFileAtReadData, check, &h, &info);
  if (result == kFileActOk) {
    u32 error = FileAtRename(&h, &target->handle, name);
    if (error == ERROR_NOT_SAME_DEVICE) {
      NFileAtTransient copy;
      result = CreateCopyIn(&target->handle, name, &h, &info, &copy);
      if (result == kFileActOk) {
        // The copy is kept before the source goes, so a process killed in between leaves both and never
        // neither; its attributes come last, as a read-only copy could not be taken back.
        NFileAtInfo made;
        bool kept = FileAtTransientKeep(&copy) == 0 && FileAtQuery(&copy.file, &made);
        result = kept ? DeleteOpened(&t, &h, &info, false) : kFileActOther;
        if (result == kFileActOk) {
          FileAtSetAttributes(&copy.file, info.attributes);
        } else if (kept) {
          DropKeptCopy(&target->handle, name, &made.identity);
        }
        FileAtTransientRelease(&copy);
      }
    } else if (error != 0) {
      result = ClassifyError(error);
      if (result == kFileActGone) result = kFileActOther;  // the target's folder is missing
    } else if (WhatNameHolds(&target->handle, name, &info.identity) != kNameSame) {
      // The rename reported success, yet the new name holds another file: the system renamed by a path
      // that no longer led to the checked file (Wine does).
      result = kFileActChanged;
    }
    FileHandleClose(&h);
  }
  ActTargetRelease(&t);
  return result;
}

NFileActResult VerifiedCreateCopy(NVerifiedFolder* folder, const char* path, const NFileHandle* source,
                                  const NFileAtInfo* sourceInfo) {
  ActTarget t;
  NFileActResult result = ReachParent(folder, path, &t);
  if (result != kFileActOk) return result;
  // The file is created in the folder the handle holds: that folder must be where the path says.
  i32 cut = StringFindLastChar(&t.expectedFinal, '\\');
  NString expectedParent = StringLeft(&t.expectedFinal, cut > 2 ? cut : cut + 1);
  NString actual = FileAtFinalPath(t.dir, StringData(&expectedParent));
  if (!FinalPathMatches(StringData(&actual), StringData(&expectedParent))) result = kFileActChanged;
  StringRelease(&actual);
  StringRelease(&expectedParent);
  NFileAtTransient copy;
  if (result == kFileActOk) result = CreateCopyIn(t.dir, StringData(&t.name), source, sourceInfo, &copy);
  if (result == kFileActOk) {
    if (!KeepCopy(&copy, sourceInfo)) result = kFileActOther;
    NFileAtInfo made;
    bool known = FileAtQuery(&copy.file, &made);
    FileAtTransientRelease(&copy);
    // Where the system gives the name by the path it stored for the folder (Wine does), the name may
    // have landed elsewhere: done only when the checked folder holds the very file.
    if (result == kFileActOk && (!known || WhatNameHolds(t.dir, StringData(&t.name), &made.identity) != kNameSame)) {
      result = kFileActChanged;
    }
  }
  ActTargetRelease(&t);
  return result;
}

NFileActResult VerifiedDeleteSelf(NVerifiedFolder* folder) {
  if (!folder || folder->handle.value == -1) return kFileActOther;
  FileHandleClose(&folder->cachedHandle);
  StringRelease(&folder->cachedRelative);
  // A folder opened as a child holds delete access where it was granted; one opened by path is opened
  // again for it, and must then be the same folder.
  u32 error = FileAtSetDeletePending(&folder->handle, true);
  if (error != ERROR_ACCESS_DENIED) {
    FileHandleClose(&folder->handle);
    return ClassifyError(error);
  }
  NString longForm = LongFormOf(StringData(&folder->path));
  NFileHandle h;
  FileHandleInit(&h);
  error = StringLength(&longForm) > 0 ? FileAtOpenPath(StringData(&longForm), kFileAtDelete, kFileAtDirectory, &h)
                                      : static_cast<u32>(ERROR_INVALID_NAME);
  StringRelease(&longForm);
  NFileAtInfo info;
  NFileActResult result = ClassifyError(error);
  if (result == kFileActOk && (!FileAtQuery(&h, &info) || !IsPlainFolder(&info) ||
                               !FileIdentityEquals(&info.identity, &folder->identity))) {
    result = kFileActChanged;
  }
  if (result == kFileActOk) {
    FileHandleClose(&folder->handle);
    result = ClassifyError(FileAtSetDeletePending(&h, true));
  }
  FileHandleClose(&h);
  return result;
}

NFileActResult DeleteLinkItself(const char* path) {
  NString longForm = LongFormOf(path);
  NFileHandle h;
  FileHandleInit(&h);
  u32 error = StringLength(&longForm) > 0 ? FileAtOpenPath(StringData(&longForm), kFileAtDelete, kFileAtAnyKind, &h)
                                          : static_cast<u32>(ERROR_INVALID_NAME);
  StringRelease(&longForm);
  NFileAtInfo info;
  NFileActResult result = ClassifyError(error);
  if (result == kFileActOk && (!FileAtQuery(&h, &info) || !(info.attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    result = kFileActChanged;
  }
  if (result == kFileActOk) result = ClassifyError(FileAtSetDeletePending(&h, true));
  FileHandleClose(&h);
  return result;
}

namespace {
DWORD OwnAttributes(const char* path, bool* usable) {
  NString longForm = LongFormOf(path);
  NWString wide = StringLength(&longForm) > 0 ? Utf8ToWide(&longForm) : WStringNull();
  StringRelease(&longForm);
  *usable = WStringLength(&wide) > 0;
  DWORD a = *usable ? GetFileAttributesW(reinterpret_cast<const wchar_t*>(WStringData(&wide))) : INVALID_FILE_ATTRIBUTES;
  WStringRelease(&wide);
  return a;
}
}  // namespace

bool IsLinkPath(const char* path) {
  bool usable = false;
  DWORD a = OwnAttributes(path, &usable);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsPlainDirectory(const char* path) {
  bool usable = false;
  DWORD a = OwnAttributes(path, &usable);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

i32 ProbeEntryKind(const char* path) {
  if (!path || !*path) return 3;
  bool usable = false;
  DWORD a = OwnAttributes(path, &usable);
  if (!usable) return 3;
  if (a == INVALID_FILE_ATTRIBUTES) return 1;
  return (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ? 2 : 0;
}
