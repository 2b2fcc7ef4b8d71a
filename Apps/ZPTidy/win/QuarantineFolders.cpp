/*
 * Opens the data folder, the quarantine folder and a run's folder as a chain, each below the
 * verified handle of the one before, and reads files of the run through those handles. A caller
 * runs FoldersInit first, then OpenFolders, then SetWhy to turn a refusal into a reason, and ends
 * with FoldersRelease whatever the outcome; ReadRunFile shows the whole sequence. A missing folder
 * is reported apart from a refused one.
 */
#include "Quarantine.h"

#include "DataFolder.h"
#include "FolderRefusal.h"
#include "QuarantineInternal.h"

const char kQuarantineFolderRefused[] = "数据文件夹或隔离区是链接或不在应在的位置，已拒绝使用";
const char kIndexName[] = "index.txt";
const char kRegBackupName[] = "reg_backup.jsonl";
const char kSealName[] = "index.seal";

void FoldersInit(Folders* f) {
  VerifiedFolderInit(&f->data);
  VerifiedFolderInit(&f->quarantine);
  VerifiedFolderInit(&f->run);
  f->refused = 0;
}

void FoldersRelease(Folders* f) {
  VerifiedFolderRelease(&f->run);
  VerifiedFolderRelease(&f->quarantine);
  VerifiedFolderRelease(&f->data);
}

// The creation's own result is dropped: the verified open that follows decides alone, whether the
// folder was just made or stood there before.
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

bool OpenDataFolder(Folders* f) {
  VerifiedFolderRelease(&f->data);
  f->refused = DataFolderOpen(&f->data);
  return f->refused == 0;
}

FolderOpen OpenFolders(Folders* f, const char* task, bool create, u32 runFlags) {
  if (!OpenDataFolder(f)) return kFolderRefused;
  FolderOpen state = OpenChildFolder(&f->data, kQuarantineFolderName, create, 0, &f->quarantine);
  // A null task stops at the quarantine folder and leaves run as it was; any state but opened from
  // the level above is returned unchanged.
  if (state == kFolderOpened && task) state = OpenChildFolder(&f->quarantine, task, create, runFlags, &f->run);
  return state;
}

// Only a refusal writes the reason; a missing folder leaves the caller's value alone. When refused
// is 0 the data folder did open, so the refusal came from a folder below it.
void SetWhy(const char** why, const Folders* f, FolderOpen state) {
  if (!why || state != kFolderRefused) return;
  *why = f->refused != 0 ? FolderRefusalText(f->refused) : kQuarantineFolderRefused;
}

bool ReadRunSeal(const NVerifiedFolder* run, NIndexSeal* seal) {
  NByteArray text = BytesEmpty();
  bool read = HeldFolderReadFile(run, kSealName, 256, &text) == 0;
  bool parsed = read && ParseIndexSeal(reinterpret_cast<const char*>(BytesData(&text)), BytesSize(&text), seal);
  BytesRelease(&text);
  return parsed;
}

NByteArray ReadAll(NFileHandle* h, i64 max) {
  u64 size = FileSize(h);
  // The read length is cast to i32 below, so max has to fit in one.
  if (size < 1 || static_cast<i64>(size) > max || !FileSeek(h, 0, 0)) return BytesEmpty();
  i32 got = 0;
  NByteArray data = FileRead(h, static_cast<i32>(size), &got);
  // A short read yields empty data, so a caller never takes part of a file for the whole.
  if (got != static_cast<i32>(size)) BytesRelease(&data);
  return data;
}

bool EntryExists(NVerifiedFolder* folder, const char* name) {
  NFileHandle h;
  FileHandleInit(&h);
  u32 error = FileAtOpen(&folder->handle, name, 0, kFileAtAnyKind, &h);
  FileHandleClose(&h);
  return error != kFileAtNotFound;  // anything else takes the name
}

NString QuarantineDir() {
  NString dir = DataDir();
  if (StringLength(&dir) == 0) return dir;
  StringAppendChar(&dir, '\\');
  StringAppendCStr(&dir, kQuarantineFolderName);
  return dir;
}

NByteArray ReadRunFile(const char* task, const char* name, i64 max, const char** why) {
  Folders f;
  FoldersInit(&f);
  FolderOpen state = OpenFolders(&f, task, false);
  SetWhy(why, &f, state);
  NByteArray data = BytesEmpty();
  NFileHandle h;
  if (state == kFolderOpened && VerifiedOpenEntry(&f.run, name, false, &h, nullptr) == kFileActOk) {
    data = ReadAll(&h, max);
    FileHandleClose(&h);
  }
  FoldersRelease(&f);
  return data;
}
