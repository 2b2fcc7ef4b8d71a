#include "Quarantine.h"

#include "AppLocks.h"
#include "AppText.h"
#include "DataFolder.h"
#include "JsonArgs.h"
#include "NClasses/NClock.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NFolderListing.h"
#include "NClasses/NMutex.h"
#include "NClasses/NPath.h"
#include "QuarantineInternal.h"
#include "ReplyAppend.h"
#include "SafetyGate.h"

namespace {
// The file at the item's path (reached through the folder it may be restored into, checked like an act)
// holds the bytes of blob.
bool BackInPlace(const NIndexItem* item, NFileHandle* blob) {
  const char* target = StringData(&item->source);
  NString folderText = RestoreFolderOf(item);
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

// The blobs of a run whose restore has not finished: each goes only when its file is back in place.
struct KeepState {
  NVerifiedFolder* run;
  i32 kept;
};

void PurgeRestoredBlob(const NIndexItem* item, void* user) {
  KeepState* s = static_cast<KeepState*>(user);
  if (!item->valid) return;
  NFileHandle blob;
  NString blobPath = PathAppendName(&s->run->path, StringData(&item->blob));
  NFileActResult found = VerifiedOpenFile(s->run, StringData(&blobPath), nullptr, &blob, nullptr);
  StringRelease(&blobPath);
  if (found == kFileActGone) return;
  bool back = found == kFileActOk && BackInPlace(item, &blob);
  FileHandleClose(&blob);
  if (back) {
    NString path = PathAppendName(&s->run->path, StringData(&item->blob));
    NFileActCheck clear = {0, kFileActClearReadOnly, 0};
    back = VerifiedDelete(s->run, StringData(&path), kFileActFile, &clear) == kFileActOk;
    StringRelease(&path);
  }
  if (!back) s->kept++;
}

// A run that is purged is live no more (QuarantineKey.h): the one its seal names, or, when the seal
// names none of this task, every run of the task.
void ForgetRun(NVerifiedFolder* run) {
  NIndexSeal seal;
  bool parsed = ReadRunSeal(run, &seal);
  QuarantineRunForget(parsed ? seal.run : nullptr, StringData(&run->name));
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
  ForgetRun(run);
  NFolderListing files;
  bool whole = FolderListingRead(&files, &run->handle);
  NFileActCheck check = {0, kFileActClearReadOnly, 0};
  for (i32 i = 0; whole && i < files.count; ++i) {
    NListedKind kind = ListedKindOf(&files.entries[i]);
    if (kind == kListedFolder) continue;
    bool link = kind == kListedLink;
    VerifiedDeleteEntry(run, &files.entries[i], link ? kFileActLink : kFileActFile, link ? nullptr : &check);
  }
  FolderListingRelease(&files);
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
    *seconds = FileTimeToUnixSeconds(info.lastWriteTime);
    return true;
  }
  return false;
}
}  // namespace

i32 PurgeQuarantine(i32 days, i32* failed, const char** why) {
  if (failed) *failed = 0;
  if (days < 0) days = 0;
  if (days > 36500) days = 36500;
  NMutexScope lock(QuarantineLock());
  Folders f;
  FoldersInit(&f);
  if (!OpenDataFolder(&f)) {
    SetWhy(why, &f, kFolderRefused);
    FoldersRelease(&f);
    return 0;
  }
  NFileAtEntry listed;
  NString found = StringNull();
  NFileActResult at = VerifiedFind(&f.data, kQuarantineFolderName, &listed, &found);
  i32 removed = 0;
  NGateBatch batch;  // a run whose restore has not finished asks where its files go, once for all of them
  GateBatchBegin(&batch);
  if (at == kFileActOk && ListedKindOf(&listed) == kListedLink) {
    // A quarantine folder that is a link is removed as a link, never followed.
    if (days == 0 && VerifiedDeleteEntry(&f.data, &listed, kFileActLink, nullptr) != kFileActOk && failed) ++*failed;
  } else if (at == kFileActOk) {
    FolderOpen state = VerifiedFolderOpenChild(&f.quarantine, &f.data, &listed) == kFileActOk ? kFolderOpened
                                                                                              : kFolderRefused;
    SetWhy(why, &f, state);
    NFolderListing runs = {};
    bool whole = state == kFolderOpened && FolderListingRead(&runs, &f.quarantine.handle);
    // A listing that could not be read whole purges nothing it did not show; the rest counts as failed.
    if (state == kFolderOpened && !whole && failed) ++*failed;
    const i64 now = NowUnixSeconds();
    for (i32 i = 0; state == kFolderOpened && i < runs.count; ++i) {
      NListedKind kind = ListedKindOf(&runs.entries[i]);
      if (kind == kListedFile) continue;
      bool gone = false, purge = days == 0;
      if (kind == kListedLink) {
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
    FolderListingRelease(&runs);
  }
  StringRelease(&found);
  GateBatchEnd(&batch);
  FoldersRelease(&f);
  return removed;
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
