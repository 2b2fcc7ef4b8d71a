#include "Quarantine.h"

#include <string.h>

#include "AppLocks.h"
#include "NClasses/NClock.h"
#include "NClasses/NMutex.h"
#include "NClasses/NRandom.h"
#include "QuarantineInternal.h"

NString QuarantineRunId(const char* prefix, i32 sequence) {
  u8 part[4];
  NString id = StringNull();
  if (!RandomBytes(part, sizeof(part))) return id;
  StringFormat(&id, "%s%lld_%03d_%02x%02x%02x%02x", prefix, static_cast<long long>(NowUnixSeconds()),
               static_cast<int>(sequence % 1000), part[0], part[1], part[2], part[3]);
  return id;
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
