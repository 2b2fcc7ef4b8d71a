/*
 * Moves the paths listed in a JSON argument to the recycle bin and answers with one result per
 * path plus totals. Each path is trimmed, checked, measured and then recycled, and a failure does
 * not stop the ones after it. The counters filled in the loop feed both the history record and the
 * tail of the reply.
 */
#include <string.h>

#include "AppText.h"
#include "JsonScan.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NFileSystem.h"
#include "NClasses/NPathText.h"
#include "NClasses/NTreeWalker.h"
#include "NClasses/NUtfConvert.h"
#include "RecycleBin.h"
#include "ReplyText.h"
#include "RunHistory.h"
#include "SafetyGate.h"
#include "SizeText.h"
#include "VerifiedFile.h"

namespace {
const i32 kMaxTrashPaths = 256;

u64 MeasureItem(const char* path) {
  // The shell recycles a link itself, never what it leads to, so none of the target's bytes are freed.
  NFileInfo info;
  if ((FsLstat(path, &info) && info.isLink) || IsLinkPath(path)) return 0;
  if (IsDirectory(path)) {
    NWalkStats stats = {};
    MeasureTree(path, &stats);
    // Space on disk is preferred for a folder; the sum of file sizes stands in when it is 0, so 0
    // allocated and 500 bytes gives 500.
    return stats.allocatedBytes ? stats.allocatedBytes : stats.bytes;
  }
  NFileHandle h;
  FileHandleInit(&h);
  // A file that cannot be opened measures 0, which does not keep it from being recycled.
  u64 size = FileOpenRead(&h, path) ? FileSize(&h) : 0;
  FileHandleClose(&h);
  return size;
}

// Writes one array element without the brackets, which the caller adds. Path and reason are
// escaped because either may hold quotes or backslashes.
void AppendResult(NString* out, bool first, const NString* path, bool ok, u64 bytes, const char* why) {
  StringAppendCStr(out, first ? "{\"path\":\"" : ",{\"path\":\"");
  NString escaped = JsonEscapeStr(path);
  StringAppend(out, &escaped);
  StringRelease(&escaped);
  NString rest = StringNull();
  StringFormat(&rest, "\",\"ok\":%s,\"bytes\":%llu,\"why\":\"", ok ? "true" : "false",
               static_cast<unsigned long long>(bytes));
  StringAppend(out, &rest);
  StringRelease(&rest);
  escaped = EscapeJsonText(why);
  StringAppend(out, &escaped);
  StringRelease(&escaped);
  StringAppendCStr(out, "\"}");
}
}  // namespace

NString TrashPaths(const char* args) {
  NString paths[kMaxTrashPaths] = {};
  i32 n = JsonFindStringArray(args, "paths", paths, kMaxTrashPaths);
  NString results = StringNull();
  u32 moved = 0, failed = 0;
  u64 freed = 0;
  NGateBatch batch;
  // An early return added inside the loop would skip GateBatchEnd and leave the remaining path
  // strings unreleased.
  GateBatchBegin(&batch);
  for (i32 i = 0; i < n; ++i) {
    PathTextTrimIn(&paths[i]);
    const char* path = StringData(&paths[i]);
    const char* why = "";
    bool ok = false;
    u64 bytes = 0;
    if (!CheckCleanTarget(path, &why)) {
      why = AppTranslate(why);
    } else if (!CheckTrashTarget(path, &why)) {
      // Measured before the move, since afterwards the path no longer leads to the item.
      bytes = MeasureItem(path);
      NRecycleOutcome outcome = RecycleFileOutcome(path);
      // Only a real move counts as success. An item that was deleted instead is reported as failed
      // with its own reason, and its bytes are not added to the freed total.
      ok = outcome == kRecycleMoved;
      if (!ok) why = AppTranslate(outcome == kRecycleDeleted ? kTrashDeletedInstead : kTrashMoveFailed);
    }
    if (ok) {
      ++moved;
      freed += bytes;
    } else {
      ++failed;
    }
    AppendResult(&results, i == 0, &paths[i], ok, ok ? bytes : 0, ok ? "" : why);
    StringRelease(&paths[i]);
  }
  GateBatchEnd(&batch);
  // A run that moved nothing leaves no history line. With two items of 4096 and 1000 bytes moved
  // and one failed, the record holds 5096 bytes, ok 2 and failOther 1.
  if (moved > 0) {
    CleanTaskResult record;
    memset(&record, 0, sizeof(record));
    SetTaskName(&record, "recycle_bin");
    record.candidate = freed;
    record.processed = freed;
    record.ok = moved;
    record.failOther = failed;
    AppendHistory(&record, AppTranslate(kTrashSummary));
  }
  char freedText[32];
  FormatSize(freed, freedText, sizeof(freedText));
  NString out = StringFromCStr("{\"results\":[");
  StringAppend(&out, &results);
  StringRelease(&results);
  NString tail = StringNull();
  StringFormat(&tail, "],\"ok\":%u,\"fail\":%u,\"freed\":%llu,\"freedText\":\"%s\"}", moved, failed,
               static_cast<unsigned long long>(freed), freedText);
  StringAppend(&out, &tail);
  StringRelease(&tail);
  return out;
}
