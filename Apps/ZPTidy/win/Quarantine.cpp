#include "Quarantine.h"

#include <stdio.h>
#include <string.h>

#include "AppLocks.h"
#include "AppText.h"
#include "CleanRules.h"
#include "DataFolder.h"
#include "EnvExpand.h"
#include "FolderRefusal.h"
#include "JsonArgs.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NClock.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NFolderListing.h"
#include "NClasses/NMemory.h"
#include "NClasses/NMutex.h"
#include "NClasses/NPath.h"
#include "PathCompare.h"
#include "NClasses/NFileSha256.h"
#include "NClasses/NLog.h"
#include "NClasses/NRandom.h"
#include "QuarantineIndex.h"
#include "QuarantineKey.h"
#include "QuarantineSeal.h"
#include "ReplyAppend.h"
#include "SafetyGate.h"
#include "crypto/NWipe.h"

const char kQuarantineFolderRefused[] = "数据文件夹或隔离区是链接或不在应在的位置，已拒绝使用";
const char kRestoreMarkerName[] = "restore.started";
const char kRestoreNotMarked[] = "无法在隔离区记录恢复进度，已拒绝恢复";
const char kRestoreUnsealed[] = "该隔离批次无法校验（已被改动，或不是本程序写入的），不能恢复，只能清除";
const char kRestoreForged[] = "该隔离批次的索引或文件未通过校验，已拒绝恢复，没有写入任何文件";
const char kRestoreNeedsAdmin[] = "该隔离批次由管理员身份的清理写入，请以管理员身份运行后恢复";
const char kRestoreUserRun[] = "该隔离批次在非管理员身份下写入，其索引可被普通程序改写，不能以管理员身份恢复，请以普通身份运行后恢复";
const char kQuarantineNoMachineKey[] = "以管理员身份运行时无法打开或创建本机的隔离区密钥，已拒绝隔离，文件未被移动";
const char kQuarantineKeyStoreUnsafe[] = "本机隔离区密钥存储的所有者或权限不是本程序设置的（只应允许 SYSTEM 和管理员），已拒绝使用";
const char kQuarantineRunNotOurs[] = "隔离批次的文件夹不是本次运行创建的，或已被其他程序改动，已拒绝写入";
const char kRestoreKeyMissing[] = "该隔离批次所用的密钥在本机上不存在或无法读取，不能恢复";
const char kRestoreNotLive[] = "该隔离批次已恢复或已清除（或由旧版本写入），不在本机记录的有效批次中，不能恢复，只能清除";
const char kRestoreBackupUnsealed[] = "该隔离批次的注册表备份没有校验信息或不属于该批次，已拒绝恢复，只能清除";
const char kIndexName[] = "index.txt";
const char kRegBackupName[] = "reg_backup.jsonl";
const char kSealName[] = "index.seal";

namespace {
// The data folder, the quarantine folder and a run folder, each opened once and checked.
struct Folders {
  NVerifiedFolder data;
  NVerifiedFolder quarantine;
  NVerifiedFolder run;
  u32 refused;  // the data folder's refusal (DataFolderOpen), 0 when it opened
};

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

// The data folder as DataFolderOpen chooses, opens and checks it (f->refused receives its refusal), held
// from then on as the folder the quarantine's acts start from: its handle is taken over, and the name the
// system records for that handle, against which the folders below it are checked, is asked once.
bool OpenDataFolder(Folders* f) {
  NFolderRoot root;
  FolderRootInit(&root);
  f->refused = DataFolderOpen(&root);
  NFileAtInfo info;
  NString recorded = StringNull();
  bool opened = f->refused == 0 && FileAtQueryOpened(&root.handle, &info, &recorded);
  if (opened) {
    NVerifiedFolder* data = &f->data;
    VerifiedFolderRelease(data);
    data->name = StringMid(&recorded, StringFindLastChar(&recorded, '\\') + 1);
    data->path = root.path;
    data->finalPath = root.finalPath;
    data->handleName = recorded;
    data->handle = root.handle;
    data->identity = root.identity;
    FolderRootInit(&root);  // all of it taken over
  } else {
    StringRelease(&recorded);
  }
  FolderRootRelease(&root);
  return opened;
}

// Opens the data folder (OpenDataFolder), the quarantine folder in it and, with a task, the run folder;
// the last two are created first when create is set.
FolderOpen OpenFolders(Folders* f, const char* task, bool create, u32 runFlags = 0) {
  if (!OpenDataFolder(f)) return kFolderRefused;
  FolderOpen state = OpenChildFolder(&f->data, kQuarantineFolderName, create, 0, &f->quarantine);
  if (state == kFolderOpened && task) state = OpenChildFolder(&f->quarantine, task, create, runFlags, &f->run);
  return state;
}

void SetWhy(const char** why, const Folders* f, FolderOpen state) {
  if (!why || state != kFolderRefused) return;
  *why = f->refused != 0 ? FolderRefusalText(f->refused) : kQuarantineFolderRefused;
}

// The run folder's own files (index, seal) reached as a folder root through a handle of its own on the
// checked run folder, which the view owns (FolderRootRelease). False when no such handle could be had.
bool OpenRunView(const NVerifiedFolder* run, NFolderRoot* view) {
  FolderRootInit(view);
  if (!FileHandleDuplicate(&run->handle, &view->handle)) return false;
  view->path = StringCopy(&run->path);
  view->finalPath = StringCopy(&run->finalPath);
  view->identity = run->identity;
  return true;
}

// The run's seal, when it holds one exactly as the writer spells it.
bool ReadRunSeal(const NVerifiedFolder* run, NIndexSeal* seal) {
  NFolderRoot view;
  NByteArray text = BytesEmpty();
  bool read = OpenRunView(run, &view) && FolderRootReadFile(&view, kSealName, 256, &text) == 0;
  FolderRootRelease(&view);
  bool parsed = read && ParseIndexSeal(reinterpret_cast<const char*>(BytesData(&text)), BytesSize(&text), seal);
  BytesRelease(&text);
  return parsed;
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

// The SHA-256 of the whole open file, read from its start (64 lower-case hex digits); size receives the
// bytes read.
bool DigestFile(NFileHandle* h, char hex[65], u64* size) {
  const i32 kChunk = 1 << 16;
  u8* buffer = static_cast<u8*>(MemAlloc(kChunk));
  bool ok = FileSha256Hex(h, buffer, kChunk, nullptr, nullptr, hex, size);
  MemFree(buffer);
  return ok;
}

bool EntryExists(NVerifiedFolder* folder, const char* name);

// What follows the sealed lines of an index is what a move-in cut short left behind: at most one line,
// whole or cut, whose blob never arrived (its line is written before the seal that covers it, and the
// file moves after both). True when the rest is that or nothing.
bool TailNeverArrived(NVerifiedFolder* run, const char* rest, i64 length) {
  if (length == 0) return true;
  if (!IndexTailIsOneLine(rest, length)) return false;
  i32 number = LineBlobNumber(rest, length);
  if (number == 0) return true;
  NString blob = BlobName(number);
  bool arrived = EntryExists(run, StringData(&blob));
  StringRelease(&blob);
  return !arrived;
}

// A run this process started, the only kind it appends to: another program of the user can make a
// folder under any name in the quarantine, or put one back, and a run continued from what is on disk
// would carry what that program wrote under the program's seal. Its chains live here, never read back.
struct StartedRun {
  NString task;           // empty: a free slot
  NFileIdentity folder;   // the run folder this process created
  char runId[kRunIdChars + 1];
  NIndexChain index;      // the chains as they stand, with the key
  NIndexChain backup;
  i64 indexSize;          // the files' sizes as this process left them
  i64 backupSize;
  i32 highest;            // the highest blob number indexed
};
constexpr i32 kStartedRuns = 16;
StartedRun gRuns[kStartedRuns];
i32 gNextRun;

void ReleaseRun(StartedRun* r) {
  if (r->task.data) StringRelease(&r->task);
  WipeBytes(r, sizeof(*r));
  r->task = StringNull();
}

StartedRun* FindStartedRun(const char* task) {
  for (StartedRun& r : gRuns)
    if (r.task.data && StringLength(&r.task) > 0 && StringCompareCStr(&r.task, task) == 0) return &r;
  return nullptr;
}

const char* KeyStoreRefusal(NKeyStoreStatus status, const char* missing) {
  return status == kKeyStoreUnsafe ? kQuarantineKeyStoreUnsafe : missing;
}

// Starts the run task: its folder made exclusively in the quarantine folder, its unpredictable id, its
// key (an elevated process has the machine's or refuses), and its entry as live when the machine's key
// seals it. A run that cannot start leaves no folder behind.
bool StartRun(Folders* f, const char* task, StartedRun** out, const char** why) {
  u8 id[kRunIdChars / 2];
  char runId[kRunIdChars + 1];
  if (!RandomBytes(id, sizeof(id))) return false;
  for (i32 i = 0; i < kRunIdChars / 2; ++i) snprintf(runId + 2 * i, 3, "%02x", id[i]);
  NFileHandle made;
  FileHandleInit(&made);
  NFileAtInfo info;
  u32 error = FileAtCreateNewDirectory(&f->quarantine.handle, task, &made);
  bool ok = error == 0 && FileAtQuery(&made, &info);
  FileHandleClose(&made);
  if (error == kFileAtExists) *why = kQuarantineRunNotOurs;
  bool opened = ok && VerifiedFolderOpenNamed(&f->run, &f->quarantine, task, kVerifiedDeletable) == kFileActOk;
  ok = opened && FileIdentityEquals(&f->run.identity, &info.identity);
  NRunKey key;
  memset(&key, 0, sizeof(key));
  NKeyStoreStatus status = ok ? QuarantineKeyForNewRun(&key) : kKeyStoreOk;
  if (ok && status == kKeyStoreOk && key.scope == kRunScopeMachine) status = QuarantineRunMarkLive(runId, task);
  if (status != kKeyStoreOk) {
    NLOG_E("quarantine", "run %s refused: %s", task,
           status == kKeyStoreUnsafe ? "the key store is not as the program sets it" : "no machine key while elevated");
    *why = KeyStoreRefusal(status, kQuarantineNoMachineKey);
    ok = false;
    VerifiedDeleteSelf(&f->run, &f->quarantine);  // empty still: the name is free for the next attempt
  }
  if (ok) {
    StartedRun* r = &gRuns[gNextRun];
    gNextRun = (gNextRun + 1) % kStartedRuns;
    ReleaseRun(r);
    r->task = StringFromCStr(task);
    r->folder = info.identity;
    memcpy(r->runId, runId, sizeof(runId));
    IndexChainBegin(&r->index, &key, task);
    BackupChainBegin(&r->backup, &key, task);
    *out = r;
  }
  RunKeyWipe(&key);
  return ok;
}

// The run folder of task for an append: the one this process started (its folder still the one it
// made), or a new run. A folder of that name that this process did not make is refused.
bool OpenRunForAppend(Folders* f, const char* task, StartedRun** out, const char** why) {
  *out = nullptr;
  StartedRun* r = FindStartedRun(task);
  if (r) {
    FolderOpen state = OpenChildFolder(&f->quarantine, task, false, 0, &f->run);
    if (state == kFolderOpened && FileIdentityEquals(&f->run.identity, &r->folder)) {
      *out = r;
      return true;
    }
    if (state != kFolderMissing) {
      *why = kQuarantineRunNotOurs;
      return false;
    }
    ReleaseRun(r);  // purged meanwhile: the task starts a new run
  }
  return StartRun(f, task, out, why);
}

// Opens the run file name for an append: it must hold exactly the bytes this process left in it.
bool OpenRunFileForAppend(NVerifiedFolder* run, const char* name, i64 size, NFileHandle* h, const char** why) {
  if (VerifiedOpenEntry(run, name, true, h, nullptr) != kFileActOk) return false;
  if (static_cast<i64>(FileSize(h)) == size) return true;
  NLOG_E("quarantine", "%s of run %s was changed by another program", name, StringData(&run->name));
  *why = kQuarantineRunNotOurs;
  FileHandleClose(h);
  return false;
}

// Writes the run's seal as its chains stand.
bool WriteSeal(NVerifiedFolder* run, const StartedRun* r, const NIndexChain* index, const NIndexChain* backup) {
  NString seal = RunChainSeal(index, backup, r->runId);
  NFolderRoot view;
  bool ok = OpenRunView(run, &view) &&
            FolderRootReplaceFile(&view, kSealName, StringData(&seal), static_cast<u32>(StringLength(&seal))) == 0;
  FolderRootRelease(&view);
  StringRelease(&seal);
  return ok;
}

// A run file opened for an append, with the run it belongs to.
struct RunAppend {
  Folders f;
  StartedRun* run;
  NFileHandle file;
  const char* refusal;
};

// Opens the run of task for an append to its file name (the index or the backup), starting the run when
// this process has none of that task. False when the run refuses it (the reason in refusal).
bool RunAppendBegin(RunAppend* a, const char* task, const char* name, const char** why) {
  FoldersInit(&a->f);
  a->run = nullptr;
  a->refusal = nullptr;
  FileHandleInit(&a->file);
  FolderOpen state = OpenFolders(&a->f, nullptr, true);
  SetWhy(why, &a->f, state);
  if (state != kFolderOpened || !OpenRunForAppend(&a->f, task, &a->run, &a->refusal)) return false;
  i64 size = strcmp(name, kIndexName) == 0 ? a->run->indexSize : a->run->backupSize;
  return OpenRunFileForAppend(&a->f.run, name, size, &a->file, &a->refusal);
}

void RunAppendEnd(RunAppend* a, const char** why) {
  if (a->refusal && why) *why = a->refusal;
  FileHandleClose(&a->file);
  FoldersRelease(&a->f);
}

// Writes line at the end of the file, flushed, then the seal of the run's chains as they now stand.
bool RunAppendWrite(RunAppend* a, const NString* line) {
  i32 length = StringLength(line);
  i32 written = 0;
  return FileSeekEnd(&a->file) && FileWriteAll(&a->file, BytesFromData(StringData(line), length), &written) &&
         written == length && FileFlush(&a->file) && WriteSeal(&a->f.run, a->run, &a->run->index, &a->run->backup);
}

// Takes a failed append back: the file cut to size, and the seal of the chains (set back by the caller).
void RunAppendTakeBack(RunAppend* a, i64 size) {
  FileSeek(&a->file, size, 0);
  FileTruncate(&a->file);
  FileFlush(&a->file);
  WriteSeal(&a->f.run, a->run, &a->run->index, &a->run->backup);
}

bool EntryExists(NVerifiedFolder* folder, const char* name) {
  NFileHandle h;
  FileHandleInit(&h);
  u32 error = FileAtOpen(&folder->handle, name, 0, kFileAtAnyKind, &h);
  FileHandleClose(&h);
  return error != kFileAtNotFound;  // anything else takes the name
}

// The expanded folder of some rule of either table that path lies below (strictly, or also at it when
// atOrBelow is set); empty when there is none.
NString RuleFolderHolding(const char* path, bool atOrBelow = false) {
  const CleanRule* tables[2];
  i32 counts[2] = {kBuiltInRuleCount, 0};
  tables[0] = BuiltInRuleTable();
  tables[1] = GetRuleTable(&counts[1]);
  for (i32 t = 0; t < 2; ++t) {
    if (t == 1 && tables[1] == tables[0]) break;
    for (i32 i = 0; i < counts[t]; ++i) {
      NString folder = ExpandPathTemplate(tables[t][i].pathTemplate);
      if (StringLength(&folder) > 3 && PathHasPrefix(path, StringData(&folder)) &&
          (atOrBelow || !PathEqualsNoCase(path, StringData(&folder)))) {
        return folder;
      }
      StringRelease(&folder);
    }
  }
  return StringNull();
}

// The folder a sealed item may be restored into: the folder its run's clean acted on, when the item's
// path lies strictly inside it, that folder is (or lies inside) a folder of the rules as they resolve now,
// and the gate passes both. Items of the older format are never restored; their folder (for a purge that
// looks whether their file is back) is the rule folder that holds their path. Empty when there is none.
NString RestoreFolderOf(const NIndexItem* item) {
  const char* target = StringData(&item->source);
  if (!item->sealed) return RuleFolderHolding(target);
  const char* folder = StringData(&item->folder);
  NString rule = RuleFolderHolding(folder, true);
  bool allowed = StringLength(&rule) > 0 && PathHasPrefix(target, folder) && !PathEqualsNoCase(target, folder) &&
                 CheckCleanTarget(folder, nullptr) && CheckCleanTarget(target, nullptr);
  StringRelease(&rule);
  return allowed ? StringCopy(&item->folder) : StringNull();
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

struct RestoreState {
  NVerifiedFolder* run;
  NString ruleText;  // the folder last opened to restore into
  NVerifiedFolder rule;
  bool ruleOpen;
  i32 restored;
  i32 failed;
  i32 left;  // blobs still in the run folder afterwards that a later restore could bring back
  i32 kept;  // blobs still in the run folder afterwards, whatever becomes of them
};

// The folder the item may be restored into, opened once for the items that share it.
NVerifiedFolder* RestoreFolderFor(RestoreState* s, const NIndexItem* item) {
  NString text = RestoreFolderOf(item);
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

// Opens the item's blob: the regular file the program wrote under that name, of the indexed size.
NFileActResult OpenBlob(NVerifiedFolder* run, const NIndexItem* item, NFileHandle* blob, NFileAtInfo* info) {
  NFileActCheck size = {0, kFileActCheckSize, item->size};
  NString blobPath = PathAppendName(&run->path, StringData(&item->blob));
  NFileActResult found = VerifiedOpenFile(run, StringData(&blobPath), &size, blob, info);
  StringRelease(&blobPath);
  return found;
}

// The open blob holds the bytes the index names.
bool BlobMatches(NFileHandle* blob, const NIndexItem* item) {
  char hex[65];
  u64 size = 0;
  return DigestFile(blob, hex, &size) && size == item->size && StringCompareCStr(&item->sha256, hex) == 0;
}

// One index item back to where it came from, or one failure; nothing is written on a failure.
bool RestoreItem(const NIndexItem* item, RestoreState* s) {
  if (!item->valid || !item->sealed) return false;
  const char* blobName = StringData(&item->blob);
  NFileHandle blob;
  NFileAtInfo info;
  NFileActResult found = OpenBlob(s->run, item, &blob, &info);
  if (found == kFileActGone) return false;  // restored before, or never arrived
  ++s->left;
  ++s->kept;
  if (found != kFileActOk) return false;
  // Read again under a lock that keeps writers out until the copy is made: the bytes written are the
  // bytes that were verified.
  bool held = FileAtLockShared(&blob) == 0 && BlobMatches(&blob, item);
  const char* target = StringData(&item->source);
  NVerifiedFolder* folder = held ? RestoreFolderFor(s, item) : nullptr;
  // A blob whose target no restore may write does not wait for one: it keeps no run from a purge.
  if (held && !folder) --s->left;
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
  FileAtUnlock(&blob);
  FileHandleClose(&blob);
  if (done) {
    // The blob may carry the read-only attribute its file had (a move keeps it): that does not keep it.
    NString path = PathAppendName(&s->run->path, blobName);
    NFileActCheck clear = {0, kFileActClearReadOnly, 0};
    if (VerifiedDelete(s->run, StringData(&path), kFileActFile, &clear) == kFileActOk) {
      --s->left;
      --s->kept;
    }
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

// Every blob still in the run folder is the one its sealed line names (blobs restored before are gone).
struct BlobCheck {
  NVerifiedFolder* run;
  bool ok;
};

void CheckBlob(const NIndexItem* item, void* user) {
  BlobCheck* c = static_cast<BlobCheck*>(user);
  if (!c->ok) return;
  if (!item->valid || !item->sealed) {
    c->ok = false;
    return;
  }
  NFileHandle blob;
  NFileAtInfo info;
  NFileActResult found = OpenBlob(c->run, item, &blob, &info);
  if (found == kFileActGone) return;
  c->ok = found == kFileActOk && BlobMatches(&blob, item);
  FileHandleClose(&blob);
}

// Why the run cannot be restored at all, or null when its index and registry backup verify under a key
// this process may use for it, a run sealed with the machine's key is live, and every blob left is the
// one its line names; restorable receives the length of the index's sealed lines, seal the seal. Nothing
// is written before this answers null.
const char* RunRefusal(NVerifiedFolder* run, const char* task, const NRunFiles* files, i64* restorable,
                       NIndexSeal* seal) {
  *restorable = 0;
  if (IndexHasUnsealedLines(files->index, files->indexLength)) return kRestoreUnsealed;
  bool parsed = ReadRunSeal(run, seal);
  // A backup alone with no seal is one the program never wrote for this run.
  if (!parsed) return files->indexLength > 0 ? kRestoreForged : kRestoreBackupUnsealed;
  bool elevated = QuarantineRunsElevated();
  if (seal->scope == kRunScopeUser && elevated) return kRestoreUserRun;
  if (seal->scope == kRunScopeMachine && !elevated) return kRestoreNeedsAdmin;
  NRunKey key;
  NKeyStoreStatus status = QuarantineKeyFind(seal->scope, seal->id, &key);
  if (status != kKeyStoreOk) return KeyStoreRefusal(status, kRestoreKeyMissing);
  i64 sealed = 0;
  NIndexCheck check = VerifyRun(files, seal, &key, task, &sealed);
  RunKeyWipe(&key);
  if (check == kIndexUnsealed) return kRestoreUnsealed;
  if (check == kIndexBackupUnsealed) return kRestoreBackupUnsealed;
  if (check != kIndexVerified || !TailNeverArrived(run, files->index + sealed, files->indexLength - sealed)) {
    return kRestoreForged;
  }
  if (seal->scope == kRunScopeMachine) {
    // A run restored whole or purged stays so, whatever copy of it is put back.
    status = seal->version == 1 ? kKeyStoreMissing : QuarantineRunIsLive(seal->run, task);
    if (status != kKeyStoreOk) return KeyStoreRefusal(status, kRestoreNotLive);
  }
  BlobCheck blobs = {run, true};
  ForEachIndexItem(files->index, sealed, CheckBlob, &blobs);
  if (!blobs.ok) return kRestoreForged;
  *restorable = sealed;
  return nullptr;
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

NString QuarantineDir() {
  NString dir = DataDir();
  if (StringLength(&dir) == 0) return dir;
  StringAppendChar(&dir, '\\');
  StringAppendCStr(&dir, kQuarantineFolderName);
  return dir;
}

NString QuarantineRunId(const char* prefix, i32 sequence) {
  u8 part[4];
  NString id = StringNull();
  if (!RandomBytes(part, sizeof(part))) return id;
  StringFormat(&id, "%s%lld_%03d_%02x%02x%02x%02x", prefix, static_cast<long long>(NowUnixSeconds()),
               static_cast<int>(sequence % 1000), part[0], part[1], part[2], part[3]);
  return id;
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

NFileActResult QuarantineEntryIn(NVerifiedFolder* folder, const NFileAtEntry* listed, const char* task, const char* path,
                                 u64 size, const char** why) {
  (void)size;  // the index records the size of the bytes that were hashed
  if (!folder || !listed || !IsValidTaskId(task) || !IsQuarantinablePath(path) ||
      !IsQuarantinablePath(StringData(&folder->path))) {
    return kFileActOther;
  }
  // The file is read and hashed through its checked handle before it moves. The handle is closed before
  // the move (a file still open elsewhere is not deleted at once under Wine, nor renamed away from under
  // it); bytes written in between no longer match the sealed line, and a run whose blob does not match is
  // never restored: the restore writes only bytes the program read from where the clean acted.
  NFileHandle source;
  NFileAtInfo sourceInfo;
  NFileActResult result = VerifiedOpenFile(folder, path, nullptr, &source, &sourceInfo);
  if (result == kFileActOk && sourceInfo.identity.index != listed->index) result = kFileActChanged;
  char hash[65];
  u64 hashed = 0;
  bool digested = result == kFileActOk && DigestFile(&source, hash, &hashed) && hashed == sourceInfo.size;
  FileHandleClose(&source);
  if (result != kFileActOk) return result;
  NMutexScope lock(QuarantineLock());
  RunAppend a;
  result = kFileActOther;
  if (digested && RunAppendBegin(&a, task, kIndexName, why)) {
    StartedRun* r = a.run;
    NString blob = StringNull();
    i32 highest = r->highest;
    for (i64 n = static_cast<i64>(highest) + 1; n < 2147483647; ++n) {
      StringRelease(&blob);
      blob = BlobName(static_cast<i32>(n));
      if (!EntryExists(&a.f.run, StringData(&blob))) {
        highest = static_cast<i32>(n);
        break;
      }
    }
    NIndexChain before = r->index;
    NString line = IndexChainLine(&r->index, StringData(&blob), path, hashed, hash, StringData(&folder->path));
    // The line and the seal that covers it are on disk before the file moves: a moved file is never
    // left out of the sealed index (a crash before the move leaves a line whose blob never arrived).
    result = RunAppendWrite(&a, &line) ? VerifiedMoveEntry(folder, listed, &a.f.run, StringData(&blob), nullptr)
                                       : kFileActOther;
    if (result == kFileActOk || (result == kFileActChanged && EntryExists(&a.f.run, StringData(&blob)))) {
      // (A blob that arrived keeps its line even when the move says otherwise: a move the system carried
      // out on another file than the checked one, whose bytes no longer match the line, so the run will
      // not be restored; or a copy kept because its source may be gone.)
      r->indexSize += StringLength(&line);
      r->highest = highest;
    } else {
      // Take the line back, and the seal with it: a failed move-in leaves the index as it was.
      r->index = before;
      RunAppendTakeBack(&a, r->indexSize);
    }
    IndexChainRelease(&before);
    StringRelease(&line);
    StringRelease(&blob);
  }
  RunAppendEnd(&a, why);
  return result;
}

bool QuarantineRegBackupAppend(const char* task, const char* record, const char** why) {
  i32 length = record ? static_cast<i32>(strnlen(record, kMaxRegBackupRecordBytes + 1)) : 0;
  NRegRecord parsed;
  RegRecordInit(&parsed);
  bool wellFormed = IsValidTaskId(task) && length <= kMaxRegBackupRecordBytes && !memchr(record, '\n', length) &&
                    !memchr(record, '\r', length) && ParseRegRecord(record, length, &parsed);
  RegRecordRelease(&parsed);
  if (!wellFormed) return false;
  NMutexScope lock(QuarantineLock());
  RunAppend a;
  bool ok = false;
  if (RunAppendBegin(&a, task, kRegBackupName, why)) {
    StartedRun* r = a.run;
    NIndexChain before = r->backup;
    BackupChainAdd(&r->backup, record, length);
    NString line = StringFromData(record, length);
    StringAppendChar(&line, '\n');
    // The record is sealed before the caller changes what it backs up.
    ok = RunAppendWrite(&a, &line);
    if (ok) {
      r->backupSize += length + 1;
    } else {
      r->backup = before;
      RunAppendTakeBack(&a, r->backupSize);
    }
    IndexChainRelease(&before);
    StringRelease(&line);
  }
  RunAppendEnd(&a, why);
  return ok;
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

namespace {
// The run's index and registry backup as a restore reads them, and the seal when they verify.
struct VerifiedRun {
  NByteArray index;
  NByteArray backup;
  NIndexSeal seal;
  i64 restorable;  // the bytes of the index's sealed lines
};

// Reads the run's files and checks them whole (RunRefusal); false with why when the run is refused,
// false without when there is nothing to restore. The caller holds the quarantine lock.
bool ReadVerifiedRun(Folders* f, const char* task, VerifiedRun* out, const char** why) {
  out->index = BytesEmpty();
  out->backup = BytesEmpty();
  out->restorable = 0;
  memset(&out->seal, 0, sizeof(out->seal));
  FolderOpen state = OpenFolders(f, task, false);
  SetWhy(why, f, state);
  if (state != kFolderOpened) return false;
  NFileHandle h;
  if (VerifiedOpenEntry(&f->run, kIndexName, false, &h, nullptr) == kFileActOk) {
    out->index = ReadAll(&h, kMaxIndexBytes);
    FileHandleClose(&h);
  }
  if (VerifiedOpenEntry(&f->run, kRegBackupName, false, &h, nullptr) == kFileActOk) {
    out->backup = ReadAll(&h, kMaxRegBackupBytes);
    FileHandleClose(&h);
  }
  if (BytesSize(&out->index) == 0 && BytesSize(&out->backup) == 0) return false;
  NRunFiles files = {reinterpret_cast<const char*>(BytesData(&out->index)), BytesSize(&out->index),
                     reinterpret_cast<const char*>(BytesData(&out->backup)), BytesSize(&out->backup)};
  const char* refusal = RunRefusal(&f->run, task, &files, &out->restorable, &out->seal);
  if (refusal && why) *why = refusal;
  return refusal == nullptr;
}

void ReleaseVerifiedRun(VerifiedRun* run) {
  BytesRelease(&run->index);
  BytesRelease(&run->backup);
}
}  // namespace

i32 RestoreTask(const char* task, i32* fail, const char** why) {
  if (fail) *fail = 0;
  if (!IsValidTaskId(task)) return 0;
  RestoreState s = {};
  VerifiedRun verified;
  bool accepted = false;
  {
    NMutexScope lock(QuarantineLock());
    Folders f;
    FoldersInit(&f);
    // The whole run is checked before anything is written: a run that does not verify is refused whole.
    accepted = ReadVerifiedRun(&f, task, &verified, why);
    const char* text = reinterpret_cast<const char*>(BytesData(&verified.index));
    if (accepted && verified.restorable > 0 && !MarkRestoreStarted(&f.run)) {
      // Nothing is restored: every item stays where it is, and counts as not restored.
      ForEachIndexItem(text, verified.restorable, CountItem, &s.failed);
      accepted = false;
      if (why) *why = kRestoreNotMarked;
    } else if (accepted && verified.restorable > 0) {
      s.run = &f.run;
      s.ruleText = StringNull();
      VerifiedFolderInit(&s.rule);
      NGateBatch batch;
      GateBatchBegin(&batch);
      ForEachIndexItem(text, verified.restorable, RestoreOne, &s);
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
    FoldersRelease(&f);
  }
  i32 regFail = 0;
  i32 regRestored = accepted ? ApplyRegBackup(reinterpret_cast<const char*>(BytesData(&verified.backup)),
                                              BytesSize(&verified.backup), &regFail)
                             : 0;
  // Every file is back and no blob is left: the run is done, and no copy of it comes back again. (A blob
  // this process may not restore stays, and so does the run: another restore may be allowed it.)
  if (accepted && s.kept == 0 && verified.seal.scope == kRunScopeMachine) QuarantineRunForget(verified.seal.run, task);
  ReleaseVerifiedRun(&verified);
  if (fail) *fail = s.failed + regFail;
  return s.restored + regRestored;
}

i32 RestoreRegistryBackup(const char* task, i32* fail) {
  if (!IsValidTaskId(task)) return 0;
  VerifiedRun verified;
  bool accepted;
  {
    NMutexScope lock(QuarantineLock());
    Folders f;
    FoldersInit(&f);
    accepted = ReadVerifiedRun(&f, task, &verified, nullptr);
    FoldersRelease(&f);
  }
  i32 regFail = 0;
  i32 restored = accepted ? ApplyRegBackup(reinterpret_cast<const char*>(BytesData(&verified.backup)),
                                           BytesSize(&verified.backup), &regFail)
                          : 0;
  ReleaseVerifiedRun(&verified);
  if (fail) *fail += regFail;
  return restored;
}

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
