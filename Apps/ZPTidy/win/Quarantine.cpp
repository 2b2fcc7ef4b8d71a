#include "Quarantine.h"

#include "AppLocks.h"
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
#include "NClasses/NTreeWalker.h"
#include "PathCompare.h"
#include "QuarantineIndex.h"
#include "ReplyText.h"
#include "SafetyGate.h"

namespace {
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

NString RunDir(const char* task) {
  NString q = QuarantineDir();
  if (StringLength(&q) == 0) return q;
  NString run = Join(&q, task);
  StringRelease(&q);
  return run;
}

// The whole file when its size is 1 to max bytes and all of it was read; else empty.
NByteArray ReadLimited(const NString* path, i64 max) {
  NFileHandle h;
  FileHandleInit(&h);
  NByteArray data = BytesEmpty();
  if (FileOpenRead(&h, path)) {
    u64 size = FileSize(&h);
    if (size >= 1 && static_cast<i64>(size) <= max) {
      i32 got = 0;
      data = FileRead(&h, static_cast<i32>(size), &got);
      if (got != static_cast<i32>(size)) BytesRelease(&data);
    }
  }
  FileHandleClose(&h);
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

// A restore target lies strictly below the expanded folder of some rule of either table.
bool InsideSomeRuleFolder(const char* path) {
  const CleanRule* tables[2];
  i32 counts[2] = {kBuiltInRuleCount, 0};
  tables[0] = BuiltInRuleTable();
  tables[1] = GetRuleTable(&counts[1]);
  for (i32 t = 0; t < 2; ++t) {
    if (t == 1 && tables[1] == tables[0]) break;
    for (i32 i = 0; i < counts[t]; ++i) {
      NString folder = ExpandPathTemplate(tables[t][i].pathTemplate);
      bool inside = StringLength(&folder) > 3 && PathHasPrefix(path, StringData(&folder)) &&
                    !PathEqualsNoCase(path, StringData(&folder));
      StringRelease(&folder);
      if (inside) return true;
    }
  }
  return false;
}

struct RestoreState {
  NVerifiedFolder run;
  bool runOpen;
  i32 restored;
  i32 failed;
};

// One index item back to where it came from, or one failure; nothing is written on a failure.
bool RestoreItem(const NIndexItem* item, RestoreState* s) {
  if (!item->valid || !s->runOpen) return false;
  const char* target = StringData(&item->source);
  if (!CheckCleanTarget(target, nullptr) || !InsideSomeRuleFolder(target) || FileOrDirExists(target)) return false;
  // The parent must exist and be reached without a link or another spelling on the way: its final path
  // is its own text.
  NString parent = PathDirName(target);
  NString parentCut = StringNull();
  TrimTrailingSeparators(StringData(&parent), &parentCut);
  NVerifiedFolder folder;
  VerifiedFolderInit(&folder);
  bool parentOk = VerifiedFolderOpen(&folder, StringData(&parentCut)) &&
                  FinalPathMatches(StringData(&folder.finalPath), StringData(&parentCut));
  VerifiedFolderRelease(&folder);
  StringRelease(&parent);
  StringRelease(&parentCut);
  if (!parentOk) return false;
  NString blob = Join(&s->run.path, StringData(&item->blob));
  NFileActCheck check = {0, kFileActCheckSize, item->size};
  bool moved = VerifiedMove(&s->run, StringData(&blob), target, &check) == kFileActOk;
  StringRelease(&blob);
  return moved;
}

void RestoreOne(const NIndexItem* item, void* user) {
  RestoreState* s = static_cast<RestoreState*>(user);
  if (RestoreItem(item, s)) {
    s->restored++;
  } else {
    s->failed++;
  }
}

struct RunList {
  NString paths[1024];
  u8 links[1024];
  i32 count;
};

bool CollectRun(const NWalkEntry* entry, void* user) {
  RunList* list = static_cast<RunList*>(user);
  if (!entry->isDirectory && !entry->isReparse) return true;
  if (list->count == 1024) return false;
  list->links[list->count] = entry->isReparse;
  list->paths[list->count++] = StringCopy(&entry->path);
  return true;
}

bool CollectFile(const NWalkEntry* entry, void* user) {
  RunList* list = static_cast<RunList*>(user);
  if (entry->isDirectory) return true;
  if (list->count == 1024) return false;
  list->links[list->count] = entry->isReparse;
  list->paths[list->count++] = StringCopy(&entry->path);
  return true;
}

void ReleaseList(RunList* list) {
  for (i32 i = 0; i < list->count; ++i) StringRelease(&list->paths[i]);
  list->count = 0;
}

// Deletes the files directly in a run folder (read-only ones too), then the folder; a folder holding
// subfolders stays.
bool PurgeRun(const char* path) {
  NVerifiedFolder run;
  VerifiedFolderInit(&run);
  if (!VerifiedFolderOpen(&run, path)) return false;
  RunList* files = static_cast<RunList*>(MemCalloc(1, sizeof(RunList)));
  bool removed = false;
  if (files) {
    NTreeWalker walker;
    WalkerInit(&walker);
    WalkerSetMaxDepth(&walker, 1);
    WalkTree(&walker, path, CollectFile, files);
    NFileActCheck check = {0, kFileActClearReadOnly, 0};
    for (i32 i = 0; i < files->count; ++i) {
      VerifiedDelete(&run, StringData(&files->paths[i]), files->links[i] ? kFileActLink : kFileActFile,
                     files->links[i] ? nullptr : &check);
    }
    ReleaseList(files);
    MemFree(files);
    removed = VerifiedDeleteSelf(&run) == kFileActOk;
  }
  VerifiedFolderRelease(&run);
  return removed;
}
}  // namespace

NString QuarantineDir() {
  NString dir = DataDir();
  if (StringLength(&dir) == 0) return dir;
  StringAppendCStr(&dir, "\\quarantine");
  EnsureDirectory(&dir);
  return dir;
}

NFileActResult QuarantineFileIn(const NVerifiedFolder* folder, const char* task, const char* path, u64 size) {
  if (!IsValidTaskId(task) || !IsQuarantinablePath(path)) return kFileActOther;
  NMutexScope lock(QuarantineLock());
  NString run = RunDir(task);
  if (StringLength(&run) == 0 || !EnsureDirectory(&run) || IsLinkPath(StringData(&run))) {
    StringRelease(&run);
    return kFileActOther;
  }
  NString indexPath = Join(&run, "index.txt");
  NFileHandle h;
  FileHandleInit(&h);
  NFileActResult result = kFileActOther;
  i32 highest = 0;
  if (FileOpenReadWrite(&h, &indexPath, kFileOpenAlways)) {
    i64 size0 = static_cast<i64>(FileSize(&h));
    if (size0 <= 2147483647 && HighestNumber(&h, &indexPath, size0, &highest)) {
      NString blob = StringNull();
      NString blobPath = StringNull();
      for (i64 n = static_cast<i64>(highest) + 1; n < 2147483647; ++n) {
        StringRelease(&blob);
        StringRelease(&blobPath);
        blob = BlobName(static_cast<i32>(n));
        blobPath = Join(&run, StringData(&blob));
        if (!FileOrDirExists(StringData(&blobPath))) {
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
      result = indexed ? VerifiedMove(folder, path, StringData(&blobPath), nullptr) : kFileActOther;
      if (result == kFileActOk) {
        StringRelease(&gCache.path);
        gCache.path = StringCopy(&indexPath);
        gCache.size = size0 + lineLength;
        gCache.highest = highest;
      } else {
        // Take the line back: a failed move-in leaves the index as it was.
        FileSeek(&h, size0, 0);
        FileTruncate(&h);
        FileFlush(&h);
        gCache.size = -1;
      }
      StringRelease(&line);
      StringRelease(&blob);
      StringRelease(&blobPath);
    }
  }
  FileHandleClose(&h);
  StringRelease(&indexPath);
  StringRelease(&run);
  return result;
}

bool QuarantineFile(const char* task, const char* path, u64 size) {
  NString parent = PathDirName(path);
  NString cut = StringNull();
  TrimTrailingSeparators(StringData(&parent), &cut);
  NVerifiedFolder folder;
  VerifiedFolderInit(&folder);
  bool ok = VerifiedFolderOpen(&folder, StringData(&cut)) && QuarantineFileIn(&folder, task, path, size) == kFileActOk;
  VerifiedFolderRelease(&folder);
  StringRelease(&parent);
  StringRelease(&cut);
  return ok;
}

i32 RestoreTask(const char* task, i32* fail) {
  if (fail) *fail = 0;
  if (!IsValidTaskId(task)) return 0;
  RestoreState s = {};
  {
    NMutexScope lock(QuarantineLock());
    ResetCache();
    NString run = RunDir(task);
    NString indexPath = Join(&run, "index.txt");
    NByteArray data = StringLength(&run) > 0 ? ReadLimited(&indexPath, kMaxIndexBytes) : BytesEmpty();
    if (BytesSize(&data) > 0) {
      VerifiedFolderInit(&s.run);
      s.runOpen = VerifiedFolderOpen(&s.run, StringData(&run));
      ForEachIndexItem(reinterpret_cast<const char*>(BytesData(&data)), BytesSize(&data), RestoreOne, &s);
      VerifiedFolderRelease(&s.run);
    }
    BytesRelease(&data);
    StringRelease(&indexPath);
    StringRelease(&run);
  }
  i32 regFail = 0;
  i32 regRestored = RestoreRegistryBackup(task, &regFail);
  if (fail) *fail = s.failed + regFail;
  return s.restored + regRestored;
}

i32 PurgeQuarantine(i32 days, i32* failed) {
  if (failed) *failed = 0;
  if (days < 0) days = 0;
  if (days > 36500) days = 36500;
  NMutexScope lock(QuarantineLock());
  ResetCache();
  NString dir = DataDir();
  if (StringLength(&dir) == 0) return 0;
  StringAppendCStr(&dir, "\\quarantine");
  i32 removed = 0;
  if (IsLinkPath(StringData(&dir))) {
    // A quarantine folder that is a link is removed as a link, never followed.
    if (days == 0 && DeleteLinkItself(StringData(&dir)) != kFileActOk && failed) ++*failed;
    StringRelease(&dir);
    return 0;
  }
  RunList* runs = static_cast<RunList*>(MemCalloc(1, sizeof(RunList)));
  if (!runs) {
    StringRelease(&dir);
    return 0;
  }
  NTreeWalker walker;
  WalkerInit(&walker);
  WalkerSetMaxDepth(&walker, 1);
  WalkTree(&walker, StringData(&dir), CollectRun, runs);
  const i64 now = NowUnixSeconds();
  for (i32 i = 0; i < runs->count; ++i) {
    const char* path = StringData(&runs->paths[i]);
    bool purge = days == 0;
    if (!purge) {
      NString marker = ConcatStringText(&runs->paths[i], "\\index.txt");
      i64 mtime = 0;
      bool known = GetFileMtime(StringData(&marker), &mtime);
      if (!known) {
        StringRelease(&marker);
        marker = ConcatStringText(&runs->paths[i], "\\reg_backup.jsonl");
        known = GetFileMtime(StringData(&marker), &mtime);
      }
      StringRelease(&marker);
      purge = known && now - mtime > static_cast<i64>(days) * 86400;
    }
    if (!purge) continue;
    bool gone = runs->links[i] ? DeleteLinkItself(path) == kFileActOk : PurgeRun(path);
    if (gone) {
      ++removed;
    } else if (failed) {
      ++*failed;
    }
  }
  ReleaseList(runs);
  MemFree(runs);
  StringRelease(&dir);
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
  i32 restored = RestoreTask(StringData(&task), &fail);
  StringRelease(&task);
  NString out = StringNull();
  StringFormat(&out, "{\"ok\":%d,\"fail\":%d}", restored, fail);
  return out;
}

NString ZpPurgeQuarantineReply(const char* args) {
  i64 days = JsonArgInt(args, "days", 0);
  if (days < -1000000) days = -1000000;
  if (days > 1000000) days = 1000000;
  i32 failed = 0;
  i32 removed = PurgeQuarantine(static_cast<i32>(days), &failed);
  NString out = StringNull();
  StringFormat(&out, "{\"ok\":true,\"removed\":%d,\"failed\":%d}", removed, failed);
  return out;
}
