#include "Quarantine.h"

#include <string.h>

#include "AppLocks.h"
#include "AppText.h"
#include "CleanRules.h"
#include "EnvExpand.h"
#include "JsonArgs.h"
#include "NClasses/NMutex.h"
#include "NClasses/NPath.h"
#include "PathCompare.h"
#include "QuarantineInternal.h"
#include "ReplyAppend.h"
#include "SafetyGate.h"

const char kRestoreMarkerName[] = "restore.started";
const char kRestoreNotMarked[] = "无法在隔离区记录恢复进度，已拒绝恢复";
const char kRestoreUnsealed[] = "该隔离批次无法校验（已被改动，或不是本程序写入的），不能恢复，只能清除";
const char kRestoreForged[] = "该隔离批次的索引或文件未通过校验，已拒绝恢复，没有写入任何文件";
const char kRestoreNeedsAdmin[] = "该隔离批次由管理员身份的清理写入，请以管理员身份运行后恢复";
const char kRestoreUserRun[] = "该隔离批次在非管理员身份下写入，其索引可被普通程序改写，不能以管理员身份恢复，请以普通身份运行后恢复";
const char kRestoreKeyMissing[] = "该隔离批次所用的密钥在本机上不存在或无法读取，不能恢复";
const char kRestoreNotLive[] = "该隔离批次已恢复或已清除（或由旧版本写入），不在本机记录的有效批次中，不能恢复，只能清除";
const char kRestoreBackupUnsealed[] = "该隔离批次的注册表备份没有校验信息或不属于该批次，已拒绝恢复，只能清除";

namespace {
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
}  // namespace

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

namespace {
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

// Marked before the first file is touched: a restore cut short leaves the mark, and a purge then keeps
// every blob whose file is not back. A restore that cannot leave it does not start.
bool MarkRestoreStarted(NVerifiedFolder* run) {
  NFileHandle marker;
  bool marked = VerifiedOpenEntry(run, kRestoreMarkerName, true, &marker, nullptr) == kFileActOk && FileFlush(&marker);
  FileHandleClose(&marker);
  return marked;
}

void CountItem(const NIndexItem* item, void* user) { *static_cast<i32*>(user) += item->valid ? 1 : 0; }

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
