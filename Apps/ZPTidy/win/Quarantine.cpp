#include "Quarantine.h"

#include <string.h>

#include "AppLocks.h"
#include "AppText.h"
#include "CleanRules.h"
#include "DataFolder.h"
#include "EnvExpand.h"
#include "JsonArgs.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NClock.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NMemory.h"
#include "NClasses/NMutex.h"
#include "NClasses/NPath.h"
#include "PathCompare.h"
#include "QuarantineIndex.h"
#include "ReplyAppend.h"
#include "SafetyGate.h"

const char kQuarantineFolderRefused[] = "数据文件夹或隔离区是链接或不在应在的位置，已拒绝使用";
const char kRestoreMarkerName[] = "restore.started";
const char kRestoreNotMarked[] = "无法在隔离区记录恢复进度，已拒绝恢复";

namespace {
constexpr u32 kAttributeReparse = 0x400;
constexpr u32 kAttributeDirectory = 0x10;

// Spares re-reading an index while one run moves many files in.
struct IndexCache {
  NString path;
  i64 size;  // -1: none
  i32 highest;
};
IndexCache gCache = {{nullptr}, -1, 0};

void ResetCache() {
  StringRelease(&gCache.path);
  gCache.size = -1;
  gCache.highest = 0;
}

NString Join(const NString* folder, const char* name) {
  NString out = StringCopy(folder);
  StringAppendChar(&out, '\\');
  StringAppendCStr(&out, name);
  return out;
}

// The data folder, the quarantine folder and a run folder, each opened once and checked.
struct Folders {
  NVerifiedFolder data;
  NVerifiedFolder quarantine;
  NVerifiedFolder run;
};

void FoldersInit(Folders* f) {
  VerifiedFolderInit(&f->data);
  VerifiedFolderInit(&f->quarantine);
  VerifiedFolderInit(&f->run);
}

void FoldersRelease(Folders* f) {
  VerifiedFolderRelease(&f->run);
  VerifiedFolderRelease(&f->quarantine);
  VerifiedFolderRelease(&f->data);
}

enum FolderOpen { kFolderOpened, kFolderMissing, kFolderRefused };

// The folder name inside parent, created first when create is set.
FolderOpen OpenChildFolder(NVerifiedFolder* parent, const char* name, bool create, u32 flags, NVerifiedFolder* out) {
  if (create) {
    NFileHandle made;
    FileHandleInit(&made);
    FileAtCreateDirectory(&parent->handle, name, &made);
    FileHandleClose(&made);
  }
  NFileActResult opened = VerifiedFolderOpenNamed(out, parent, name, flags);
  return opened == kFileActOk ? kFolderOpened : opened == kFileActGone ? kFolderMissing : kFolderRefused;
}

// Opens the data folder (reached from its volume's root, no link anywhere on the way), the quarantine
// folder in it and, with a task, the run folder; the last two are created first when create is set.
FolderOpen OpenFolders(Folders* f, const char* task, bool create, u32 runFlags = 0) {
  NString data = DataDir();
  bool opened = StringLength(&data) > 0 && VerifiedFolderOpen(&f->data, StringData(&data));
  StringRelease(&data);
  if (!opened) return kFolderRefused;
  FolderOpen state = OpenChildFolder(&f->data, "quarantine", create, 0, &f->quarantine);
  if (state == kFolderOpened && task) state = OpenChildFolder(&f->quarantine, task, create, runFlags, &f->run);
  return state;
}

void SetWhy(const char** why, FolderOpen state) {
  if (why && state == kFolderRefused) *why = kQuarantineFolderRefused;
}

// The whole of an open file when it holds 1 to max bytes; else empty.
NByteArray ReadAll(NFileHandle* h, i64 max) {
  u64 size = FileSize(h);
  if (size < 1 || static_cast<i64>(size) > max || !FileSeek(h, 0, 0)) return BytesEmpty();
  i32 got = 0;
  NByteArray data = FileRead(h, static_cast<i32>(size), &got);
  if (got != static_cast<i32>(size)) BytesRelease(&data);
  return data;
}

// The highest blob number of the open index of size bytes; false when the index refuses a move-in.
bool HighestNumber(NFileHandle* h, const NString* indexPath, i64 size, i32* highest) {
  *highest = 0;
  if (size == 0) return true;
  if (gCache.size == size && gCache.highest >= 1 && StringEquals(&gCache.path, indexPath)) {
    *highest = gCache.highest;
    return true;
  }
  if (!FileSeek(h, 0, 0)) return false;
  i32 got = 0;
  NByteArray data = FileRead(h, static_cast<i32>(size), &got);
  bool ok = got == size && IndexHighestNumber(reinterpret_cast<const char*>(BytesData(&data)), size, highest);
  BytesRelease(&data);
  return ok;
}

bool EntryExists(NVerifiedFolder* folder, const char* name) {
  NFileHandle h;
  FileHandleInit(&h);
  u32 error = FileAtOpen(&folder->handle, name, 0, kFileAtAnyKind, &h);
  FileHandleClose(&h);
  return error != kFileAtNotFound;  // anything else takes the name
}

// The expanded folder of some rule of either table that the restore target lies strictly below; empty
// when there is none.
NString RuleFolderHolding(const char* path) {
  const CleanRule* tables[2];
  i32 counts[2] = {kBuiltInRuleCount, 0};
  tables[0] = BuiltInRuleTable();
  tables[1] = GetRuleTable(&counts[1]);
  for (i32 t = 0; t < 2; ++t) {
    if (t == 1 && tables[1] == tables[0]) break;
    for (i32 i = 0; i < counts[t]; ++i) {
      NString folder = ExpandPathTemplate(tables[t][i].pathTemplate);
      if (StringLength(&folder) > 3 && PathHasPrefix(path, StringData(&folder)) &&
          !PathEqualsNoCase(path, StringData(&folder))) {
        return folder;
      }
      StringRelease(&folder);
    }
  }
  return StringNull();
}

// The two open files hold the same bytes.
bool SameBytes(NFileHandle* a, NFileHandle* b) {
  if (FileSize(a) != FileSize(b) || !FileSeek(a, 0, 0) || !FileSeek(b, 0, 0)) return false;
  const i32 kChunk = 1 << 16;
  u8* x = static_cast<u8*>(MemAlloc(kChunk * 2));
  if (!x) return false;
  u8* y = x + kChunk;
  bool same = true;
  for (;;) {
    i32 n = FileReadBuffer(a, x, kChunk);
    i32 m = FileReadBuffer(b, y, kChunk);
    if (n != m || n < 0 || memcmp(x, y, static_cast<size_t>(n)) != 0) same = false;
    if (!same || n == 0) break;
  }
  MemFree(x);
  return same;
}

// The file at target (reached through the rule folder that holds it, checked like an act) holds the
// bytes of blob.
bool BackInPlace(const char* target, NFileHandle* blob) {
  NString folderText = RuleFolderHolding(target);
  NVerifiedFolder folder;
  VerifiedFolderInit(&folder);
  NFileHandle h;
  FileHandleInit(&h);
  bool same = StringLength(&folderText) > 0 && VerifiedFolderOpenCleanable(&folder, StringData(&folderText), nullptr) == kFileActOk &&
              VerifiedOpenFile(&folder, target, nullptr, &h, nullptr) == kFileActOk && SameBytes(&h, blob);
  FileHandleClose(&h);
  VerifiedFolderRelease(&folder);
  StringRelease(&folderText);
  return same;
}

struct RestoreState {
  NVerifiedFolder* run;
  NString ruleText;  // the rule folder last opened
  NVerifiedFolder rule;
  bool ruleOpen;
  i32 restored;
  i32 failed;
  i32 left;  // blobs still in the run folder afterwards that a later restore could bring back
};

// The rule folder holding target, opened once for the items that share it.
NVerifiedFolder* RuleFolderFor(RestoreState* s, const char* target) {
  NString text = RuleFolderHolding(target);
  if (StringLength(&text) == 0) {
    StringRelease(&text);
    return nullptr;
  }
  if (!StringEquals(&text, &s->ruleText)) {
    StringRelease(&s->ruleText);
    s->ruleText = text;
    // The folder is judged by the gate where it was opened, and every target below it is reached from it.
    s->ruleOpen = VerifiedFolderOpenCleanable(&s->rule, StringData(&s->ruleText), nullptr) == kFileActOk;
  } else {
    StringRelease(&text);
  }
  return s->ruleOpen ? &s->rule : nullptr;
}

// One index item back to where it came from, or one failure; nothing is written on a failure.
bool RestoreItem(const NIndexItem* item, RestoreState* s) {
  if (!item->valid) return false;
  const char* blobName = StringData(&item->blob);
  NFileHandle blob;
  NFileAtInfo info;
  // The blob must be the regular file the program wrote under that name, of the indexed size.
  NFileActCheck size = {0, kFileActCheckSize, item->size};
  NString blobPath = Join(&s->run->path, blobName);
  NFileActResult found = VerifiedOpenFile(s->run, StringData(&blobPath), &size, &blob, &info);
  StringRelease(&blobPath);
  if (found == kFileActGone) return false;  // restored before, or never arrived
  ++s->left;
  if (found != kFileActOk) return false;
  const char* target = StringData(&item->source);
  NVerifiedFolder* folder = CheckCleanTarget(target, nullptr) ? RuleFolderFor(s, target) : nullptr;
  // A blob whose target no restore may write does not wait for one: it keeps no run from a purge.
  if (!folder) --s->left;
  bool done = false;
  if (folder) {
    NFileHandle existing;
    NFileActResult at = VerifiedOpenFile(folder, target, nullptr, &existing, nullptr);
    if (at == kFileActOk) {
      // A restore cut short after the file was complete: the file is back, only the blob is left.
      done = SameBytes(&existing, &blob);
      FileHandleClose(&existing);
    } else if (at == kFileActGone) {
      done = VerifiedCreateCopy(folder, target, &blob, &info) == kFileActOk;
    }
  }
  FileHandleClose(&blob);
  if (done) {
    // The blob may carry the read-only attribute its file had (a move keeps it): that does not keep it.
    NString path = Join(&s->run->path, blobName);
    NFileActCheck clear = {0, kFileActClearReadOnly, 0};
    if (VerifiedDelete(s->run, StringData(&path), kFileActFile, &clear) == kFileActOk) --s->left;
    StringRelease(&path);
  }
  return done;
}

void RestoreOne(const NIndexItem* item, void* user) {
  RestoreState* s = static_cast<RestoreState*>(user);
  if (RestoreItem(item, s)) {
    s->restored++;
  } else {
    s->failed++;
  }
}

// The blobs of a run whose restore has not finished: each goes only when its file is back in place.
struct KeepState {
  NVerifiedFolder* run;
  i32 kept;
};

void PurgeRestoredBlob(const NIndexItem* item, void* user) {
  KeepState* s = static_cast<KeepState*>(user);
  if (!item->valid) return;
  NFileHandle blob;
  NString blobPath = Join(&s->run->path, StringData(&item->blob));
  NFileActResult found = VerifiedOpenFile(s->run, StringData(&blobPath), nullptr, &blob, nullptr);
  StringRelease(&blobPath);
  if (found == kFileActGone) return;
  bool back = found == kFileActOk && BackInPlace(StringData(&item->source), &blob);
  FileHandleClose(&blob);
  if (back) {
    NString path = Join(&s->run->path, StringData(&item->blob));
    NFileActCheck clear = {0, kFileActClearReadOnly, 0};
    back = VerifiedDelete(s->run, StringData(&path), kFileActFile, &clear) == kFileActOk;
    StringRelease(&path);
  }
  if (!back) s->kept++;
}

enum ListedKind : u8 { kListedFile, kListedFolder, kListedLink };

// The entries of a folder as its listing showed them.
struct NameList {
  NString* names;
  NFileAtEntry* entries;  // entries[i].name points into names[i]
  ListedKind* kinds;
  i32 count;
  i32 capacity;
  bool failed;
};

bool CollectName(const NFileAtEntry* entry, void* user) {
  NameList* list = static_cast<NameList*>(user);
  if (list->count == list->capacity) {
    i32 capacity = list->capacity ? list->capacity * 2 : 32;
    u64 n = static_cast<u64>(capacity);
    NString* names = static_cast<NString*>(MemRealloc(list->names, sizeof(NString) * n));
    if (names) list->names = names;
    NFileAtEntry* entries = static_cast<NFileAtEntry*>(MemRealloc(list->entries, sizeof(NFileAtEntry) * n));
    if (entries) list->entries = entries;
    ListedKind* kinds = static_cast<ListedKind*>(MemRealloc(list->kinds, sizeof(ListedKind) * n));
    if (kinds) list->kinds = kinds;
    if (!names || !entries || !kinds) {
      list->failed = true;
      return false;
    }
    for (i32 i = 0; i < list->count; ++i) list->entries[i].name = StringData(&list->names[i]);
    list->capacity = capacity;
  }
  i32 i = list->count++;
  list->names[i] = StringFromCStr(entry->name);
  list->entries[i] = *entry;
  list->entries[i].name = StringData(&list->names[i]);
  list->kinds[i] = (entry->attributes & kAttributeReparse)     ? kListedLink
                   : (entry->attributes & kAttributeDirectory) ? kListedFolder
                                                               : kListedFile;
  return true;
}

// The whole listing of folder; false when it could not be read whole (a short listing is no listing).
bool ListAll(NVerifiedFolder* folder, NameList* list) {
  *list = {};
  return FileAtList(&folder->handle, CollectName, list) == 0 && !list->failed;
}

void ReleaseNames(NameList* list) {
  for (i32 i = 0; i < list->count; ++i) StringRelease(&list->names[i]);
  MemFree(list->names);
  MemFree(list->entries);
  MemFree(list->kinds);
  *list = {};
}

// Deletes the files directly in a run folder (read-only ones too; links as links), then the folder; a
// folder holding subfolders stays. A run whose restore has not finished gives up only the blobs whose
// file is back in place.
bool PurgeRun(NVerifiedFolder* quarantine, NVerifiedFolder* run) {
  if (EntryExists(run, kRestoreMarkerName)) {
    NFileHandle index;
    bool kept = true;
    if (VerifiedOpenEntry(run, "index.txt", false, &index, nullptr) == kFileActOk) {
      NByteArray data = ReadAll(&index, kMaxIndexBytes);
      FileHandleClose(&index);
      KeepState keep = {run, 0};
      ForEachIndexItem(reinterpret_cast<const char*>(BytesData(&data)), BytesSize(&data), PurgeRestoredBlob, &keep);
      BytesRelease(&data);
      kept = keep.kept > 0;
    }
    if (kept) return false;
  }
  NameList files;
  bool whole = ListAll(run, &files);
  NFileActCheck check = {0, kFileActClearReadOnly, 0};
  for (i32 i = 0; whole && i < files.count; ++i) {
    if (files.kinds[i] == kListedFolder) continue;
    bool link = files.kinds[i] == kListedLink;
    VerifiedDeleteEntry(run, &files.entries[i], link ? kFileActLink : kFileActFile, link ? nullptr : &check);
  }
  ReleaseNames(&files);
  return whole && VerifiedDeleteSelf(run, quarantine) == kFileActOk;
}

// When a run folder was last written: its index, or its registry backup when it has no index.
bool RunMarkerTime(NVerifiedFolder* run, i64* seconds) {
  static const char* const kMarkers[] = {"index.txt", "reg_backup.jsonl"};
  for (const char* name : kMarkers) {
    NFileHandle h;
    NFileAtInfo info;
    if (VerifiedOpenEntry(run, name, false, &h, &info) != kFileActOk) continue;
    FileHandleClose(&h);
    i64 s = (info.lastWriteTime - 116444736000000000LL) / 10000000;
    *seconds = s > 0 ? s : 0;
    return true;
  }
  return false;
}
}  // namespace

NString QuarantineDir() {
  NString dir = DataDir();
  if (StringLength(&dir) == 0) return dir;
  StringAppendCStr(&dir, "\\quarantine");
  EnsureDirectory(&dir);
  return dir;
}

NByteArray ReadRunFile(const char* task, const char* name, i64 max, const char** why) {
  Folders f;
  FoldersInit(&f);
  FolderOpen state = OpenFolders(&f, task, false);
  SetWhy(why, state);
  NByteArray data = BytesEmpty();
  NFileHandle h;
  if (state == kFolderOpened && VerifiedOpenEntry(&f.run, name, false, &h, nullptr) == kFileActOk) {
    data = ReadAll(&h, max);
    FileHandleClose(&h);
  }
  FoldersRelease(&f);
  return data;
}

NFileActResult QuarantineEntryIn(NVerifiedFolder* folder, const NFileAtEntry* listed, const char* task, const char* path,
                                 u64 size, const char** why) {
  if (!IsValidTaskId(task) || !IsQuarantinablePath(path)) return kFileActOther;
  NMutexScope lock(QuarantineLock());
  Folders f;
  FoldersInit(&f);
  FolderOpen state = OpenFolders(&f, task, true);
  SetWhy(why, state);
  NFileHandle h;
  FileHandleInit(&h);
  NString indexPath = Join(&f.run.path, "index.txt");
  NFileActResult result = kFileActOther;
  i32 highest = 0;
  if (state == kFolderOpened && VerifiedOpenEntry(&f.run, "index.txt", true, &h, nullptr) == kFileActOk) {
    i64 size0 = static_cast<i64>(FileSize(&h));
    if (size0 <= 2147483647 && HighestNumber(&h, &indexPath, size0, &highest)) {
      NString blob = StringNull();
      for (i64 n = static_cast<i64>(highest) + 1; n < 2147483647; ++n) {
        StringRelease(&blob);
        blob = BlobName(static_cast<i32>(n));
        if (!EntryExists(&f.run, StringData(&blob))) {
          highest = static_cast<i32>(n);
          break;
        }
      }
      NString line = IndexLine(StringData(&blob), path, size);
      i32 lineLength = StringLength(&line);
      i32 written = 0;
      bool indexed = FileSeekEnd(&h) &&
                     FileWriteAll(&h, BytesFromData(StringData(&line), lineLength), &written) &&
                     written == lineLength && FileFlush(&h);
      result = indexed ? VerifiedMoveEntry(folder, listed, &f.run, StringData(&blob), nullptr) : kFileActOther;
      if (result == kFileActOk) {
        StringRelease(&gCache.path);
        gCache.path = StringCopy(&indexPath);
        gCache.size = size0 + lineLength;
        gCache.highest = highest;
      } else if (result != kFileActChanged || !EntryExists(&f.run, StringData(&blob))) {
        // Take the line back: a failed move-in leaves the index as it was. (A blob that arrived keeps its
        // line: a move the system carried out on another file than the checked one, or a copy kept
        // because its source may be gone.)
        FileSeek(&h, size0, 0);
        FileTruncate(&h);
        FileFlush(&h);
        gCache.size = -1;
      } else {
        gCache.size = -1;
      }
      StringRelease(&line);
      StringRelease(&blob);
    }
  }
  FileHandleClose(&h);
  StringRelease(&indexPath);
  FoldersRelease(&f);
  return result;
}

NFileActResult QuarantineFileIn(NVerifiedFolder* folder, const char* task, const char* path, u64 size,
                                const char** why) {
  NVerifiedFolder* parent = nullptr;
  NFileAtEntry listed;
  NString found = StringNull();
  NFileActResult result = VerifiedReach(folder, path, &parent, &listed, &found);
  if (result == kFileActOk) result = QuarantineEntryIn(parent, &listed, task, path, size, why);
  StringRelease(&found);
  return result;
}

bool QuarantineFile(const char* task, const char* path, u64 size) {
  NString parent = PathDirName(path);
  NVerifiedFolder folder;
  VerifiedFolderInit(&folder);
  bool ok = StringLength(&parent) > 0 && VerifiedFolderOpen(&folder, StringData(&parent)) &&
            QuarantineFileIn(&folder, task, path, size) == kFileActOk;
  VerifiedFolderRelease(&folder);
  StringRelease(&parent);
  return ok;
}

namespace {
// Marked before the first file is touched: a restore cut short leaves the mark, and a purge then keeps
// every blob whose file is not back. A restore that cannot leave it does not start.
bool MarkRestoreStarted(NVerifiedFolder* run) {
  NFileHandle marker;
  bool marked = VerifiedOpenEntry(run, kRestoreMarkerName, true, &marker, nullptr) == kFileActOk && FileFlush(&marker);
  FileHandleClose(&marker);
  return marked;
}

void CountItem(const NIndexItem* item, void* user) { *static_cast<i32*>(user) += item->valid ? 1 : 0; }
}  // namespace

i32 RestoreTask(const char* task, i32* fail, const char** why) {
  if (fail) *fail = 0;
  if (!IsValidTaskId(task)) return 0;
  RestoreState s = {};
  bool refused = false;
  {
    NMutexScope lock(QuarantineLock());
    ResetCache();
    Folders f;
    FoldersInit(&f);
    FolderOpen state = OpenFolders(&f, task, false);
    SetWhy(why, state);
    refused = state == kFolderRefused;
    NFileHandle index;
    if (state == kFolderOpened && VerifiedOpenEntry(&f.run, "index.txt", false, &index, nullptr) == kFileActOk) {
      NByteArray data = ReadAll(&index, kMaxIndexBytes);
      FileHandleClose(&index);
      const char* text = reinterpret_cast<const char*>(BytesData(&data));
      if (BytesSize(&data) > 0 && !MarkRestoreStarted(&f.run)) {
        // Nothing is restored: every item stays where it is, and counts as not restored.
        ForEachIndexItem(text, BytesSize(&data), CountItem, &s.failed);
        refused = true;
        if (why) *why = kRestoreNotMarked;
      } else if (BytesSize(&data) > 0) {
        s.run = &f.run;
        s.ruleText = StringNull();
        VerifiedFolderInit(&s.rule);
        NGateBatch batch;
        GateBatchBegin(&batch);
        ForEachIndexItem(text, BytesSize(&data), RestoreOne, &s);
        GateBatchEnd(&batch);
        VerifiedFolderRelease(&s.rule);
        StringRelease(&s.ruleText);
        if (s.left == 0) {
          NFileAtEntry listed;
          NString found = StringNull();
          if (VerifiedFind(&f.run, kRestoreMarkerName, &listed, &found) == kFileActOk) {
            VerifiedDeleteEntry(&f.run, &listed, kFileActFile, nullptr);
          }
          StringRelease(&found);
        }
      }
      BytesRelease(&data);
    }
    FoldersRelease(&f);
  }
  i32 regFail = 0;
  i32 regRestored = refused ? 0 : RestoreRegistryBackup(task, &regFail);
  if (fail) *fail = s.failed + regFail;
  return s.restored + regRestored;
}

i32 PurgeQuarantine(i32 days, i32* failed, const char** why) {
  if (failed) *failed = 0;
  if (days < 0) days = 0;
  if (days > 36500) days = 36500;
  NMutexScope lock(QuarantineLock());
  ResetCache();
  Folders f;
  FoldersInit(&f);
  NString data = DataDir();
  bool opened = StringLength(&data) > 0 && VerifiedFolderOpen(&f.data, StringData(&data));
  StringRelease(&data);
  if (!opened) {
    SetWhy(why, kFolderRefused);
    return 0;
  }
  NFileAtEntry listed;
  NString found = StringNull();
  NFileActResult at = VerifiedFind(&f.data, "quarantine", &listed, &found);
  i32 removed = 0;
  if (at == kFileActOk && (listed.attributes & kAttributeReparse)) {
    // A quarantine folder that is a link is removed as a link, never followed.
    if (days == 0 && VerifiedDeleteEntry(&f.data, &listed, kFileActLink, nullptr) != kFileActOk && failed) ++*failed;
  } else if (at == kFileActOk) {
    FolderOpen state = VerifiedFolderOpenChild(&f.quarantine, &f.data, &listed) == kFileActOk ? kFolderOpened
                                                                                              : kFolderRefused;
    SetWhy(why, state);
    NameList runs;
    bool whole = state == kFolderOpened && ListAll(&f.quarantine, &runs);
    // A listing that could not be read whole purges nothing it did not show; the rest counts as failed.
    if (state == kFolderOpened && !whole && failed) ++*failed;
    const i64 now = NowUnixSeconds();
    for (i32 i = 0; state == kFolderOpened && i < runs.count; ++i) {
      if (runs.kinds[i] == kListedFile) continue;
      bool gone = false, purge = days == 0;
      if (runs.kinds[i] == kListedLink) {
        gone = purge && VerifiedDeleteEntry(&f.quarantine, &runs.entries[i], kFileActLink, nullptr) == kFileActOk;
      } else {
        NVerifiedFolder run;
        VerifiedFolderInit(&run);
        if (VerifiedFolderOpenChild(&run, &f.quarantine, &runs.entries[i], kVerifiedDeletable) == kFileActOk) {
          i64 mtime = 0;
          if (!purge) purge = RunMarkerTime(&run, &mtime) && now - mtime > static_cast<i64>(days) * 86400;
          gone = purge && PurgeRun(&f.quarantine, &run);
        }
        VerifiedFolderRelease(&run);
      }
      if (gone) {
        ++removed;
      } else if (purge && failed) {
        ++*failed;
      }
    }
    if (state == kFolderOpened) ReleaseNames(&runs);
  }
  StringRelease(&found);
  FoldersRelease(&f);
  return removed;
}

NString ZpRestoreReply(const char* args, NAppError* error) {
  NString task = JsonArgString(args, "task");
  if (StringLength(&task) == 0) {
    StringRelease(&task);
    if (error) *error = {"ENOTASK", "no task id", false};
    return StringNull();
  }
  i32 fail = 0;
  const char* why = nullptr;
  i32 restored = RestoreTask(StringData(&task), &fail, &why);
  StringRelease(&task);
  NString out = StringNull();
  StringFormat(&out, "{\"ok\":%d,\"fail\":%d", restored, fail);
  if (why) AppendJsonText(&out, ",\"error\":", AppTranslate(why));
  StringAppendChar(&out, '}');
  return out;
}

NString ZpPurgeQuarantineReply(const char* args) {
  i64 days = JsonArgInt(args, "days", 0);
  if (days < -1000000) days = -1000000;
  if (days > 1000000) days = 1000000;
  i32 failed = 0;
  const char* why = nullptr;
  i32 removed = PurgeQuarantine(static_cast<i32>(days), &failed, &why);
  NString out = StringNull();
  StringFormat(&out, "{\"ok\":true,\"removed\":%d,\"failed\":%d", removed, failed);
  if (why) AppendJsonText(&out, ",\"error\":", AppTranslate(why));
  StringAppendChar(&out, '}');
  return out;
}
