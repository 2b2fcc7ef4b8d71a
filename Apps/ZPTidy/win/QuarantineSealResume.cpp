#include "Quarantine.h"

#include <stdio.h>
#include <string.h>

#include "NClasses/NLog.h"
#include "NClasses/NRandom.h"
#include "QuarantineInternal.h"

const char kQuarantineNoMachineKey[] = "以管理员身份运行时无法打开或创建本机的隔离区密钥，已拒绝隔离，文件未被移动";
const char kQuarantineKeyStoreUnsafe[] = "本机隔离区密钥存储的所有者或权限不是本程序设置的（只应允许 SYSTEM 和管理员），已拒绝使用";
const char kQuarantineRunNotOurs[] = "隔离批次的文件夹不是本次运行创建的，或已被其他程序改动，已拒绝写入";

const char* KeyStoreRefusal(NKeyStoreStatus status, const char* missing) {
  return status == kKeyStoreUnsafe ? kQuarantineKeyStoreUnsafe : missing;
}

namespace {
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
    StartedRun* r = NextRunSlot();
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
  bool ok = HeldFolderReplaceFile(run, kSealName, StringData(&seal), static_cast<u32>(StringLength(&seal))) == 0;
  StringRelease(&seal);
  return ok;
}
}  // namespace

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

bool RunAppendWrite(RunAppend* a, const NString* line) {
  i32 length = StringLength(line);
  i32 written = 0;
  return FileSeekEnd(&a->file) && FileWriteAll(&a->file, BytesFromData(StringData(line), length), &written) &&
         written == length && FileFlush(&a->file) && WriteSeal(&a->f.run, a->run, &a->run->index, &a->run->backup);
}

void RunAppendTakeBack(RunAppend* a, i64 size) {
  FileSeek(&a->file, size, 0);
  FileTruncate(&a->file);
  FileFlush(&a->file);
  WriteSeal(&a->f.run, a->run, &a->run->index, &a->run->backup);
}
