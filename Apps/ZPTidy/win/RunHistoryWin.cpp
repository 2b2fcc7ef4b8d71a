#include <windows.h>

#include "AppLocks.h"
#include "DataFolder.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NClock.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NUtfConvert.h"
#include "ReplyAppend.h"
#include "ReplyText.h"
#include "RunHistory.h"
#include "SizeText.h"

namespace {
const u64 kMaxHistoryBytes = 67108864;  // a larger file lists as empty until it is cleared

// True when the file is empty or its last byte ends a line.
bool EndsWithLineEnd(NFileHandle* h) {
  u64 size = FileSize(h);
  if (size == 0) return true;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(size - 1);
  at.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
  char last = 0;
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(h->value), &last, 1, &got, &at) || got != 1) return true;
  return last == '\n';
}

struct QuarantineTotals {
  u64 bytes;
  u64 files;
};

// Adds the files of an opened folder and, through their handles, of the folders below it; links are
// counted as the entries they are, never entered.
void MeasureFolder(const NHeldFolder* folder, QuarantineTotals* totals, i32 depth);

struct MeasureState {
  const NHeldFolder* folder;
  QuarantineTotals* totals;
  i32 depth;
};

bool MeasureEntry(const NFileAtEntry* entry, void* user) {
  MeasureState* s = static_cast<MeasureState*>(user);
  bool folder = (entry->attributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry->attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (!folder) {
    s->totals->bytes += entry->allocated;
    s->totals->files += 1;
  } else if (s->depth < 8) {
    NHeldFolder below;
    HeldFolderInit(&below);
    if (HeldFolderOpenFolder(s->folder, entry->name, 0, &below) == 0) MeasureFolder(&below, s->totals, s->depth + 1);
    HeldFolderRelease(&below);
  }
  return true;
}

void MeasureFolder(const NHeldFolder* folder, QuarantineTotals* totals, i32 depth) {
  MeasureState s = {folder, totals, depth};
  FileAtList(&folder->handle, MeasureEntry, &s);
}

QuarantineTotals MeasureQuarantine(const NHeldFolder* data) {
  QuarantineTotals totals = {};
  NMutexScope lock(QuarantineLock());
  NHeldFolder quarantine;
  HeldFolderInit(&quarantine);
  if (HeldFolderOpenFolder(data, kQuarantineFolderName, kHeldFolderCreate, &quarantine) == 0) {
    MeasureFolder(&quarantine, &totals, 0);
  }
  HeldFolderRelease(&quarantine);
  return totals;
}
}  // namespace

NString HistoryFilePath() { return DataFilePath(kHistoryFileName); }

bool AppendHistory(const CleanTaskResult* result, const char* summary) {
  if (!result) return false;
  NMutexScope lock(HistoryLock());
  NHeldFolder data;
  HeldFolderInit(&data);
  NFileHandle h;
  FileHandleInit(&h);
  // Append-only access: every write lands at the end of the file as one piece, also when another
  // process appends at the same time.
  bool open = DataFolderOpen(&data) == 0 && HeldFolderOpenFile(&data, kHistoryFileName, kHeldFolderAppend, &h) == 0;
  HeldFolderRelease(&data);
  if (!open) return false;
  NString line = HistoryLineJson(result, summary, NowUnixSeconds());
  if (!EndsWithLineEnd(&h)) {
    NString closed = StringFromCStr("\n");
    StringAppend(&closed, &line);
    StringRelease(&line);
    line = closed;
  }
  DWORD length = static_cast<DWORD>(StringLength(&line));
  DWORD written = 0;
  bool ok = length > 0 && WriteFile(reinterpret_cast<HANDLE>(h.value), StringData(&line), length, &written, nullptr) &&
            written == length;
  ok = FileFlush(&h) && ok;
  FileHandleClose(&h);
  StringRelease(&line);
  return ok;
}

bool ClearHistory() {
  NMutexScope lock(HistoryLock());
  NHeldFolder data;
  HeldFolderInit(&data);
  bool ok = DataFolderOpen(&data) == 0 && HeldFolderReplaceFile(&data, kHistoryFileName, "", 0) == 0;
  HeldFolderRelease(&data);
  return ok;
}

NString ListHistory(i32 max) {
  if (max < 1) max = 50;
  if (max > 1000) max = 1000;
  NHeldFolder data;
  HeldFolderInit(&data);
  u32 refused = DataFolderOpen(&data);
  // The two locks are taken one after the other, never together.
  QuarantineTotals totals = refused == 0 ? MeasureQuarantine(&data) : QuarantineTotals{};
  NString items = StringNull();
  i32 count = 0;
  if (refused == 0) {
    NMutexScope lock(HistoryLock());
    NByteArray bytes = BytesEmpty();
    u32 error = HeldFolderReadFile(&data, kHistoryFileName, kMaxHistoryBytes, &bytes);
    // A missing or oversized file lists as empty; a link in its place is a refusal the reply names.
    if (error == kHeldFolderChanged || error == kHeldFolderNotFolder) refused = error;
    items = HistoryItemsFromText(reinterpret_cast<const char*>(BytesData(&bytes)), static_cast<i32>(BytesSize(&bytes)),
                                 max, &count);
    BytesRelease(&bytes);
  }
  HeldFolderRelease(&data);
  NString out = StringFromCStr("{\"items\":[");
  StringAppend(&out, &items);
  StringRelease(&items);
  NString text = StringNull();
  char size[32];
  FormatSize(totals.bytes, size, sizeof(size));
  StringFormat(&text, "],\"count\":%d,\"quarantineBytes\":%llu,\"quarantineFiles\":%llu,\"quarantineText\":\"%s\"",
               count, static_cast<unsigned long long>(totals.bytes), static_cast<unsigned long long>(totals.files),
               size);
  StringAppend(&out, &text);
  StringRelease(&text);
  if (refused != 0) {
    NString why = DataFolderRefusal(refused);
    AppendJsonText(&out, ",\"error\":", StringData(&why));
    StringRelease(&why);
  }
  StringAppendChar(&out, '}');
  return out;
}

bool AppendActionHistory(const char* task, const char* summaryPrefix, const char* subject) {
  CleanTaskResult result = {};
  SetTaskName(&result, task);
  result.ok = 1;
  NString summary = StringFromCStr(summaryPrefix);
  StringAppendCStr(&summary, subject);
  bool ok = AppendHistory(&result, StringData(&summary));
  StringRelease(&summary);
  return ok;
}
