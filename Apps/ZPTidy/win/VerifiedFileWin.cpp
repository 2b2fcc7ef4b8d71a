#include <windows.h>

#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NClasses/NPath.h"
#include "NClasses/NUtfConvert.h"
#include "SafetyGate.h"
#include "VerifiedFile.h"

namespace {

NFileActResult ClassifyError(u32 error) {
  switch (error) {
    case 0: return kFileActOk;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return kFileActGone;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return kFileActLocked;
    case ERROR_ACCESS_DENIED: return kFileActDenied;
    case kFileAtDeletePending: return kFileActPending;
    case ERROR_DIRECTORY:  // not of the kind that was asked for
    case kHeldFolderNotFolder:
    case kHeldFolderChanged: return kFileActChanged;
    default: return kFileActOther;
  }
}

bool KindMatches(NFileActKind kind, u32 attributes) {
  bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (kind == kFileActFile) return !reparse && !directory;
  if (kind == kFileActDirectory) return !reparse && directory;
  return reparse;
}

u32 OpenKind(NFileActKind kind) {
  return kind == kFileActFile ? kFileAtFile : kind == kFileActDirectory ? kFileAtDirectory : kFileAtAnyKind;
}

// Opens the entry listed (of folder) through folder's handle and checks it: of the kind expected, the
// very entry that was listed (its index), where the listing said (its recorded name), and passing
// check. On success out is open and info tells what it is.
NFileActResult OpenListed(NVerifiedFolder* folder, const NFileAtEntry* listed, NFileActKind kind, u32 access,
                          const NFileActCheck* check, NFileHandle* out, NFileAtInfo* info) {
  FileHandleInit(out);
  if (!KindMatches(kind, listed->attributes)) return kFileActChanged;
  u32 error = FileAtOpen(&folder->handle, listed->name, access, OpenKind(kind), out);
  if (error != 0) return ClassifyError(error);
  NString recorded = StringNull();
  NFileActResult result = kFileActOk;
  if (!FileAtQueryOpened(out, info, &recorded)) {
    result = kFileActOther;
  } else if (!KindMatches(kind, info->attributes) || info->identity.index != listed->index ||
             !HeldFolderRecordedHere(folder, listed->name, &recorded)) {
    result = kFileActChanged;
  }
  StringRelease(&recorded);
  info->identity.volume = folder->identity.volume;
  // An act works from a listing made earlier. A file written since is no longer what was listed, and the
  // index alone does not tell the listed file from a new one (under Wine it is the inode number, which a
  // file made the moment the listed one went may get). So a file to be deleted or moved must still have
  // the size and write time the listing showed; one that a program holds open and is writing may show
  // older ones in its folder's listing, and waits for another run.
  if (result == kFileActOk && (access & kFileAtDelete) && !(info->attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (info->size != listed->size || info->lastWriteTime != listed->lastWriteTime)) {
    result = kFileActChanged;
  }
  if (result == kFileActOk && check && check->modifiedBefore > 0) {
    i64 seconds = FileTimeToUnixSeconds(info->lastWriteTime);
    if (seconds <= 0 || seconds > check->modifiedBefore) result = kFileActChanged;
  }
  if (result == kFileActOk && check && (check->flags & kFileActCheckSize) && info->size != check->size) {
    result = kFileActChanged;
  }
  if (result != kFileActOk) FileHandleClose(out);
  return result;
}

// Whether a file seen now is the one an act saw: its identity, size and times. The identity alone does
// not tell: under Wine it is the inode number, which a file made the moment the old one went may get
// again.
// A folder's times change with what it holds: there the identity is all there is.
bool SameFile(const NFileAtInfo* now, const NFileAtInfo* was) {
  if (now->identity.index != was->identity.index) return false;
  if (was->attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
  return now->size == was->size &&
         now->creationTime == was->creationTime && now->lastWriteTime == was->lastWriteTime;
}

// What a name in folder holds after an act on the file was describes: nothing, that very file, another
// one, that very file with its delete pending, or something that cannot be told. (Wine deletes at the
// last close, and renames, by the path it stored at open time; what the system reported is not taken
// for what happened.)
enum NameHolds { kNameEmpty, kNameSame, kNameOther, kNamePending, kNameUnknown };

NameHolds Look(NVerifiedFolder* folder, const char* name, const NFileAtInfo* was) {
  NFileHandle h;
  FileHandleInit(&h);
  u32 error = FileAtOpen(&folder->handle, name, 0, kFileAtAnyKind, &h);
  if (error == kFileAtNotFound || error == kFileAtPathNotFound) return kNameEmpty;
  if (error == kFileAtDeletePending) return kNamePending;
  if (error != 0) return kNameUnknown;
  NFileAtInfo info;
  bool known = FileAtQueryOpened(&h, &info, nullptr);
  FileHandleClose(&h);
  if (!known) return kNameUnknown;
  return SameFile(&info, was) ? kNameSame : kNameOther;
}

// Look after a delete: a file still there whose delete the system took but which another program holds
// open (Windows refuses to open it; Wine opens it as if nothing were pending) waits for that program.
NameHolds LookAfterDelete(NVerifiedFolder* folder, const char* name, const NFileAtInfo* was) {
  NameHolds holds = Look(folder, name, was);
  if (holds != kNameSame) return holds;
  NFileHandle h;
  FileHandleInit(&h);
  u32 error = FileAtOpen(&folder->handle, name, kFileAtReadData | kFileAtExclusive, kFileAtAnyKind, &h);
  FileHandleClose(&h);
  if (error == kFileAtSharingViolation || error == kFileAtDeletePending) return kNamePending;
  if (error == kFileAtNotFound) return kNameEmpty;  // the holder closed just now
  return kNameSame;
}

NFileActResult DeleteOutcome(NameHolds holds) {
  switch (holds) {
    case kNameEmpty:
    case kNameOther: return kFileActOk;  // the file went; the name may have been taken again since
    case kNamePending: return kFileActPending;
    default: return kFileActChanged;  // the system did not delete the file that was checked, or it cannot be told
  }
}

// Marks the open entry for deletion; a read-only one loses the flag first where it may.
u32 MarkDeleted(const NFileHandle* h, const NFileAtInfo* info, bool clearReadOnly) {
  bool readOnly = (info->attributes & FILE_ATTRIBUTE_READONLY) && !(info->attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (!clearReadOnly || !readOnly) return FileAtSetDeletePending(h, true);
  if (info->links > 1) {
    // The flag belongs to the file, and other names (perhaps outside the tree) keep it: delete this
    // name without it where the system can, and never clear it.
    return FileAtSetDeletePendingKeepingReadOnly(h) == 0 ? 0 : static_cast<u32>(ERROR_ACCESS_DENIED);
  }
  bool cleared = FileAtSetAttributes(h, info->attributes & ~static_cast<u32>(FILE_ATTRIBUTE_READONLY)) == 0;
  u32 error = FileAtSetDeletePending(h, true);
  // A failed delete leaves the file as it was found.
  if (error != 0 && cleared) FileAtSetAttributes(h, info->attributes);
  return error;
}

u32 DeleteAccess(NFileActKind kind, const NFileActCheck* check) {
  bool clear = kind == kFileActFile && check && (check->flags & kFileActClearReadOnly);
  return kFileAtDelete | (clear ? static_cast<u32>(kFileAtWriteAttributes) : 0u);
}

// Opens and marks the entry listed for deletion; closes it. Ok when the mark was taken.
NFileActResult HandDelete(NVerifiedFolder* folder, const NFileAtEntry* listed, NFileActKind kind,
                          const NFileActCheck* check, NFileAtInfo* info) {
  NFileHandle h;
  NFileActResult result = OpenListed(folder, listed, kind, DeleteAccess(kind, check), check, &h, info);
  if (result != kFileActOk) return result;
  bool clear = check && (check->flags & kFileActClearReadOnly);
  u32 error = MarkDeleted(&h, info, clear);
  FileHandleClose(&h);
  // The entry vanished between the open and the mark: not a delete of this program's.
  return error == ERROR_FILE_NOT_FOUND ? kFileActOther : ClassifyError(error);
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

// Takes a kept copy away again: its name inside target, while that still holds the copy.
void DropKeptCopy(NVerifiedFolder* target, const char* name, u64 index) {
  NFileHandle h;
  FileHandleInit(&h);
  NFileAtInfo info;
  if (FileAtOpen(&target->handle, name, kFileAtDelete, kFileAtFile, &h) == 0 && FileAtQueryOpened(&h, &info, nullptr) &&
      info.identity.index == index) {
    FileAtSetDeletePending(&h, true);
  }
  FileHandleClose(&h);
}

// The move across volumes of the open, checked file h (listed in folder) to name in target.
NFileActResult MoveAcrossVolumes(NVerifiedFolder* folder, const NFileAtEntry* listed, NFileHandle* h,
                                 const NFileAtInfo* info, NVerifiedFolder* target, const char* name) {
  NFileAtTransient copy;
  NFileActResult result = CreateCopyIn(&target->handle, name, h, info, &copy);
  if (result != kFileActOk) return result;
  // The copy is kept before the source goes, so a process killed in between leaves both and never
  // neither; its attributes come last, as a read-only copy could not be taken back.
  NFileAtInfo made;
  bool kept = FileAtTransientKeep(&copy) == 0 && FileAtQueryOpened(&copy.file, &made, nullptr);
  u32 error = kept ? FileAtSetDeletePending(h, true) : static_cast<u32>(ERROR_WRITE_FAULT);
  FileHandleClose(h);
  if (!kept) {
    result = kFileActOther;
  } else if (error != 0) {
    // The source was not marked: it is where it was, and the copy goes again.
    DropKeptCopy(target, name, made.identity.index);
    result = error == ERROR_FILE_NOT_FOUND ? kFileActOther : ClassifyError(error);
  } else {
    // Only a source seen still in place lets the copy go. A name empty or taken by another file (its
    // program may make it anew at once), a delete waiting for another program, or a name that cannot be
    // looked at all mean the source is gone or may be: the copy may be the only one.
    NameHolds holds = LookAfterDelete(folder, listed->name, info);
    if (holds == kNameSame) {
      DropKeptCopy(target, name, made.identity.index);
      result = kFileActChanged;
    } else {
      FileAtSetAttributes(&copy.file, info->attributes);
      result = holds == kNameUnknown ? kFileActChanged : kFileActOk;
    }
  }
  FileAtTransientRelease(&copy);
  return result;
}

// Goes down from folder to the folder holding the last segment of path, which must lie below folder's
// text: *parent receives that folder (held in folder's chain) and name the last segment.
NFileActResult ReachParent(NVerifiedFolder* folder, const char* path, NVerifiedFolder** parent, NString* name) {
  *parent = nullptr;
  StringRelease(name);
  if (!folder || folder->handle.value == -1 || !path) return kFileActOther;
  i64 units = PathTextUtf16Units(path);
  if (units < 0 || units >= kPathTextMaxUnits) return kFileActOther;
  NString rest = RelativePathBelow(StringData(&folder->path), path);
  NFileActResult result = StringLength(&rest) == 0 ? kFileActChanged  // not below the folder
                                                   : ClassifyError(HeldFolderWalk(folder, StringData(&rest), parent, name));
  StringRelease(&rest);
  return result;
}

u64 HashIndex(u64 x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

// The indexes a folder's listing shows, in an open-addressed table (0 marks a free slot; an index of 0
// is kept aside).
struct IndexSet {
  u64* slots;
  u64 mask;
  i64 count;
  bool zero;
  bool failed;
};

bool IndexSetAdd(IndexSet* s, u64 index) {
  if (index == 0) {
    s->zero = true;
    return true;
  }
  if (static_cast<u64>(s->count + 1) * 2 > s->mask + 1) {
    u64 size = (s->mask + 1) * 2;
    u64* grown = static_cast<u64*>(MemCalloc(size, sizeof(u64)));
    if (!grown) return false;
    for (u64 i = 0; i <= s->mask; ++i) {
      u64 v = s->slots[i];
      if (!v) continue;
      u64 at = HashIndex(v) & (size - 1);
      while (grown[at]) at = (at + 1) & (size - 1);
      grown[at] = v;
    }
    MemFree(s->slots);
    s->slots = grown;
    s->mask = size - 1;
  }
  u64 at = HashIndex(index) & s->mask;
  while (s->slots[at] && s->slots[at] != index) at = (at + 1) & s->mask;
  if (!s->slots[at]) {
    s->slots[at] = index;
    ++s->count;
  }
  return true;
}

bool IndexSetHas(const IndexSet* s, u64 index) {
  if (index == 0) return s->zero;
  u64 at = HashIndex(index) & s->mask;
  while (s->slots[at]) {
    if (s->slots[at] == index) return true;
    at = (at + 1) & s->mask;
  }
  return false;
}

bool CollectIndex(const NFileAtEntry* entry, void* user) {
  IndexSet* s = static_cast<IndexSet*>(user);
  if (!IndexSetAdd(s, entry->index)) {
    s->failed = true;
    return false;
  }
  return true;
}

struct ListedFile {
  const NFileAtInfo* was;
  bool found;
};

bool FindListedFile(const NFileAtEntry* entry, void* user) {
  ListedFile* l = static_cast<ListedFile*>(user);
  l->found = entry->index == l->was->identity.index && entry->size == l->was->size &&
             entry->lastWriteTime == l->was->lastWriteTime;
  return !l->found;
}

// The folder's listing shows the very file was describes, under whatever name; a listing that cannot be
// read says it may.
bool StillListed(NVerifiedFolder* folder, const NFileAtInfo* was) {
  ListedFile l = {was, false};
  return FileAtList(&folder->handle, FindListedFile, &l) != 0 || l.found;
}
}  // namespace

void VerifiedFolderInit(NVerifiedFolder* folder) { HeldFolderInit(folder); }

void VerifiedFolderRelease(NVerifiedFolder* folder) { HeldFolderRelease(folder); }

NFileActResult VerifiedFind(NVerifiedFolder* folder, const char* name, NFileAtEntry* out, NString* found) {
  return ClassifyError(HeldFolderFind(folder, name, out, found));
}

NFileActResult VerifiedFolderOpenChild(NVerifiedFolder* folder, NVerifiedFolder* parent, const NFileAtEntry* listed,
                                       u32 flags) {
  return ClassifyError(HeldFolderOpenChild(folder, parent, listed, flags));
}

NFileActResult VerifiedFolderOpenNamed(NVerifiedFolder* folder, NVerifiedFolder* parent, const char* name, u32 flags) {
  return ClassifyError(HeldFolderOpenNamed(folder, parent, name, flags));
}

NFileActResult VerifiedFolderOpenPath(NVerifiedFolder* folder, const char* path, u32 flags) {
  NHeldFolderPolicy policy = {flags, nullptr, nullptr};
  return ClassifyError(HeldFolderOpenPath(folder, path, &policy));
}

bool VerifiedFolderOpen(NVerifiedFolder* folder, const char* path, u32 flags) {
  return VerifiedFolderOpenPath(folder, path, flags) == kFileActOk;
}

namespace {
bool JudgeCleanable(const char* path, void* why) { return CheckCleanTarget(path, static_cast<const char**>(why)); }
}  // namespace

NFileActResult VerifiedFolderOpenCleanable(NVerifiedFolder* folder, const char* path, const char** why) {
  // The folder opened is the one the text names (no link anywhere on the way), so what the gate judged
  // is what every act below it reaches.
  NHeldFolderPolicy policy = {0, JudgeCleanable, why};
  u32 error = HeldFolderOpenPath(folder, path, &policy);
  return error == kHeldFolderRefused ? kFileActOther : ClassifyError(error);
}

NFileActResult VerifiedDeleteEntry(NVerifiedFolder* folder, const NFileAtEntry* listed, NFileActKind kind,
                                   const NFileActCheck* check) {
  if (!folder || folder->handle.value == -1 || !listed) return kFileActOther;
  NFileAtInfo info;
  NFileActResult result = HandDelete(folder, listed, kind, check, &info);
  if (result != kFileActOk) return result;
  return DeleteOutcome(LookAfterDelete(folder, listed->name, &info));
}

NFileActResult VerifiedMoveEntry(NVerifiedFolder* folder, const NFileAtEntry* listed, NVerifiedFolder* target,
                                 const char* name, const NFileActCheck* check) {
  if (!folder || folder->handle.value == -1 || !listed) return kFileActOther;
  if (!target || target->handle.value == -1 || !FileAtNameValid(name)) return kFileActOther;
  NFileHandle h;
  NFileAtInfo info;
  NFileActResult result = OpenListed(folder, listed, kFileActFile, kFileAtDelete | kFileAtReadData, check, &h, &info);
  if (result != kFileActOk) return result;
  u32 error = FileAtRename(&h, &target->handle, name);
  if (error == ERROR_NOT_SAME_DEVICE) return MoveAcrossVolumes(folder, listed, &h, &info, target, name);
  if (error != 0) {
    result = ClassifyError(error);
    if (result == kFileActGone) result = kFileActOther;  // the target's folder is missing
  } else if (Look(target, name, &info) != kNameSame) {
    // The rename reported success, yet the new name holds another file: the system renamed by a path
    // that no longer led to the checked file (Wine does).
    result = kFileActChanged;
  }
  FileHandleClose(&h);
  return result;
}

void DeleteBatchInit(NDeleteBatch* batch, NVerifiedFolder* folder) {
  batch->folder = folder;
  batch->items = nullptr;
  batch->count = 0;
  batch->capacity = 0;
}

NFileActResult DeleteBatchAdd(NDeleteBatch* batch, const NFileAtEntry* listed, const NFileActCheck* check, u64 tag) {
  if (!batch->folder || batch->folder->handle.value == -1 || !listed) return kFileActOther;
  if (batch->count == batch->capacity) {
    i32 capacity = batch->capacity ? batch->capacity * 2 : 64;
    NDeleteBatchItem* items = static_cast<NDeleteBatchItem*>(
        MemRealloc(batch->items, sizeof(NDeleteBatchItem) * static_cast<u64>(capacity)));
    // Without room to remember the delete, it is not handed over at all.
    if (!items) return kFileActOther;
    batch->items = items;
    batch->capacity = capacity;
  }
  NFileAtInfo info;
  NFileActResult result = HandDelete(batch->folder, listed, kFileActFile, check, &info);
  if (result == kFileActOk) batch->items[batch->count++] = {StringFromCStr(listed->name), info, tag};
  return result;
}

void DeleteBatchSettle(NDeleteBatch* batch, NDeleteSettledFn fn, void* user) {
  if (batch->count == 0) return;
  IndexSet left = {static_cast<u64*>(MemCalloc(64, sizeof(u64))), 63, 0, false, false};
  bool listed = left.slots && FileAtList(&batch->folder->handle, CollectIndex, &left) == 0 && !left.failed;
  for (i32 i = 0; i < batch->count; ++i) {
    NDeleteBatchItem* item = &batch->items[i];
    NFileActResult result = kFileActOk;
    // A file the listing no longer shows went; one it still shows is looked at by its name. (A listing
    // that could not be read whole says nothing: every name is looked at.)
    if (!listed || IndexSetHas(&left, item->info.identity.index)) {
      NameHolds holds = LookAfterDelete(batch->folder, StringData(&item->name), &item->info);
      bool elsewhere = listed && (holds == kNameEmpty || holds == kNameOther) && StillListed(batch->folder, &item->info);
      result = elsewhere ? kFileActChanged : DeleteOutcome(holds);
    }
    fn(item->tag, result, user);
    StringRelease(&item->name);
  }
  batch->count = 0;
  MemFree(left.slots);
}

void DeleteBatchRelease(NDeleteBatch* batch) {
  for (i32 i = 0; i < batch->count; ++i) StringRelease(&batch->items[i].name);
  MemFree(batch->items);
  batch->items = nullptr;
  batch->count = batch->capacity = 0;
}

NFileActResult VerifiedReach(NVerifiedFolder* folder, const char* path, NVerifiedFolder** parent, NFileAtEntry* listed,
                             NString* found) {
  NString name = StringNull();
  NFileActResult result = ReachParent(folder, path, parent, &name);
  if (result == kFileActOk) result = VerifiedFind(*parent, StringData(&name), listed, found);
  StringRelease(&name);
  return result;
}

NFileActResult VerifiedDelete(NVerifiedFolder* folder, const char* path, NFileActKind kind, const NFileActCheck* check) {
  NVerifiedFolder* parent = nullptr;
  NFileAtEntry listed;
  NString found = StringNull();
  NFileActResult result = VerifiedReach(folder, path, &parent, &listed, &found);
  if (result == kFileActOk) result = VerifiedDeleteEntry(parent, &listed, kind, check);
  StringRelease(&found);
  return result;
}

NFileActResult VerifiedMove(NVerifiedFolder* folder, const char* path, NVerifiedFolder* target, const char* name,
                            const NFileActCheck* check) {
  NVerifiedFolder* parent = nullptr;
  NFileAtEntry listed;
  NString found = StringNull();
  NFileActResult result = VerifiedReach(folder, path, &parent, &listed, &found);
  if (result == kFileActOk) result = VerifiedMoveEntry(parent, &listed, target, name, check);
  StringRelease(&found);
  return result;
}

NFileActResult VerifiedOpenFile(NVerifiedFolder* folder, const char* path, const NFileActCheck* check, NFileHandle* out,
                                NFileAtInfo* info) {
  FileHandleInit(out);
  NVerifiedFolder* parent = nullptr;
  NFileAtEntry listed;
  NString found = StringNull();
  NFileActResult result = VerifiedReach(folder, path, &parent, &listed, &found);
  NFileAtInfo own;
  if (result == kFileActOk) result = OpenListed(parent, &listed, kFileActFile, kFileAtReadData, check, out, info ? info : &own);
  StringRelease(&found);
  return result;
}

NFileActResult VerifiedOpenEntry(NVerifiedFolder* folder, const char* name, bool create, NFileHandle* out,
                                 NFileAtInfo* info) {
  FileHandleInit(out);
  if (!folder || folder->handle.value == -1 || !FileAtNameValid(name)) return kFileActOther;
  NFileAtEntry listed;
  NString found = StringNull();
  NFileActResult result = VerifiedFind(folder, name, &listed, &found);
  if (result == kFileActGone && create) {
    NFileHandle created;
    FileHandleInit(&created);
    u32 error = FileAtCreate(&folder->handle, name, &created);
    FileHandleClose(&created);
    // Created now, or by someone else just now: either way it is opened and checked as found.
    result = error == 0 || error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                 ? VerifiedFind(folder, name, &listed, &found)
                 : ClassifyError(error);
  }
  NFileAtInfo own;
  if (result == kFileActOk) {
    result = OpenListed(folder, &listed, kFileActFile, kFileAtReadData | kFileAtWriteData, nullptr, out, info ? info : &own);
  }
  StringRelease(&found);
  return result;
}

NFileActResult VerifiedCreateCopy(NVerifiedFolder* folder, const char* path, const NFileHandle* source,
                                  const NFileAtInfo* sourceInfo) {
  NVerifiedFolder* parent = nullptr;
  NString name = StringNull();
  NFileActResult result = ReachParent(folder, path, &parent, &name);
  NFileAtTransient copy;
  if (result == kFileActOk) result = CreateCopyIn(&parent->handle, StringData(&name), source, sourceInfo, &copy);
  if (result == kFileActOk) {
    NFileAtInfo made;
    bool kept = FileAtTransientKeep(&copy) == 0 && FileAtQueryOpened(&copy.file, &made, nullptr);
    if (kept) FileAtSetAttributes(&copy.file, sourceInfo->attributes);
    FileAtTransientRelease(&copy);
    // Where the system gives the name by the path it stored for the folder (Wine does), the name may
    // have landed elsewhere: done only when the checked folder holds the very file.
    if (!kept) {
      result = kFileActOther;
    } else if (Look(parent, StringData(&name), &made) != kNameSame) {
      result = kFileActChanged;
    }
  }
  StringRelease(&name);
  return result;
}

NFileActResult VerifiedDeleteSelf(NVerifiedFolder* folder, NVerifiedFolder* parent) {
  if (!folder || folder->handle.value == -1) return kFileActOther;
  HeldFolderDropBelow(folder);
  if (!folder->deletable) {
    FileHandleClose(&folder->handle);
    return kFileActDenied;
  }
  u32 error = FileAtSetDeletePending(&folder->handle, true);
  FileHandleClose(&folder->handle);
  if (error != 0) return ClassifyError(error);
  if (!parent || StringLength(&folder->name) == 0) return kFileActOk;
  NFileAtInfo was = {};
  was.attributes = FILE_ATTRIBUTE_DIRECTORY;
  was.identity = folder->identity;
  return DeleteOutcome(LookAfterDelete(parent, StringData(&folder->name), &was));
}

bool IsLinkPath(const char* path) {
  NString longForm = PathTextLongForm(path);
  NWString wide = StringLength(&longForm) > 0 ? Utf8ToWide(&longForm) : WStringNull();
  StringRelease(&longForm);
  DWORD a = WStringLength(&wide) > 0 ? GetFileAttributesW(reinterpret_cast<const wchar_t*>(WStringData(&wide)))
                                     : INVALID_FILE_ATTRIBUTES;
  WStringRelease(&wide);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}
