#include <windows.h>

#include "AppLocks.h"
#include "DataFolder.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NClock.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NTreeWalker.h"
#include "NClasses/NUtfConvert.h"
#include "ReplyText.h"
#include "RunHistory.h"
#include "SizeText.h"

namespace {
const u64 kMaxHistoryBytes = 67108864;  // a larger file lists as empty until it is cleared

HANDLE OpenHistory(const NString* path, DWORD access, DWORD disposition) {
  NWString wide = Utf8ToWide(path);
  if (WStringLength(&wide) == 0) {
    WStringRelease(&wide);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  WStringRelease(&wide);
  return h;
}

// True when the file is empty or its last byte ends a line.
bool EndsWithLineEnd(HANDLE h) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size) || size.QuadPart == 0) return true;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(size.QuadPart - 1);
  at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
  char last = 0;
  DWORD got = 0;
  if (!ReadFile(h, &last, 1, &got, &at) || got != 1) return true;
  return last == '\n';
}

struct QuarantineTotals {
  u64 bytes;
  u64 files;
};

bool CountQuarantineEntry(const NWalkEntry* entry, void* user) {
  if (entry->isDirectory) return true;
  QuarantineTotals* totals = static_cast<QuarantineTotals*>(user);
  totals->bytes += entry->allocated;
  totals->files += 1;
  return true;
}

QuarantineTotals MeasureQuarantine() {
  QuarantineTotals totals = {};
  NMutexScope lock(QuarantineLock());
  NString dir = DataDir();
  if (StringLength(&dir) == 0) return totals;
  StringAppendCStr(&dir, "\\quarantine");
  EnsureDirectory(&dir);
  NTreeWalker walker;
  WalkerInit(&walker);
  WalkTree(&walker, StringData(&dir), CountQuarantineEntry, &totals);
  StringRelease(&dir);
  return totals;
}

// The whole history file, or empty when it is missing, empty, over the limit or not read whole.
NByteArray ReadHistoryFile(const NString* path) {
  NFileHandle h;
  FileHandleInit(&h);
  NByteArray data = BytesEmpty();
  if (FileOpenRead(&h, path)) {
    u64 size = FileSize(&h);
    if (size >= 1 && size <= kMaxHistoryBytes) {
      i32 got = 0;
      data = FileRead(&h, static_cast<i32>(size), &got);
      if (got != static_cast<i32>(size)) BytesRelease(&data);
    }
  }
  FileHandleClose(&h);
  return data;
}
}  // namespace

NString HistoryFilePath() { return DataFilePath("history.jsonl"); }

bool AppendHistory(const CleanTaskResult* result, const char* summary) {
  if (!result) return false;
  NMutexScope lock(HistoryLock());
  NString path = HistoryFilePath();
  // Append-only access: every write lands at the end of the file as one piece, also when another
  // process appends at the same time.
  HANDLE h = StringLength(&path) > 0 ? OpenHistory(&path, FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS)
                                     : INVALID_HANDLE_VALUE;
  StringRelease(&path);
  if (h == INVALID_HANDLE_VALUE) return false;
  NString line = HistoryLineJson(result, summary, NowUnixSeconds());
  if (!EndsWithLineEnd(h)) {
    NString closed = StringFromCStr("\n");
    StringAppend(&closed, &line);
    StringRelease(&line);
    line = closed;
  }
  DWORD length = static_cast<DWORD>(StringLength(&line));
  DWORD written = 0;
  bool ok = length > 0 && WriteFile(h, StringData(&line), length, &written, nullptr) && written == length;
  ok = FlushFileBuffers(h) && ok;
  CloseHandle(h);
  StringRelease(&line);
  return ok;
}

bool ClearHistory() {
  NMutexScope lock(HistoryLock());
  NString path = HistoryFilePath();
  HANDLE h = StringLength(&path) > 0 ? OpenHistory(&path, GENERIC_WRITE, CREATE_ALWAYS) : INVALID_HANDLE_VALUE;
  StringRelease(&path);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

NString ListHistory(i32 max) {
  if (max < 1) max = 50;
  if (max > 1000) max = 1000;
  // The two locks are taken one after the other, never together.
  QuarantineTotals totals = MeasureQuarantine();
  NString items = StringNull();
  i32 count = 0;
  {
    NMutexScope lock(HistoryLock());
    NString path = HistoryFilePath();
    NByteArray data = ReadHistoryFile(&path);
    StringRelease(&path);
    items = HistoryItemsFromText(reinterpret_cast<const char*>(BytesData(&data)), static_cast<i32>(BytesSize(&data)),
                                 max, &count);
    BytesRelease(&data);
  }
  NString out = StringFromCStr("{\"items\":[");
  StringAppend(&out, &items);
  StringRelease(&items);
  NString text = StringNull();
  char size[32];
  FormatSize(totals.bytes, size, sizeof(size));
  StringFormat(&text, "],\"count\":%d,\"quarantineBytes\":%llu,\"quarantineFiles\":%llu,\"quarantineText\":\"%s\"}",
               count, static_cast<unsigned long long>(totals.bytes), static_cast<unsigned long long>(totals.files),
               size);
  StringAppend(&out, &text);
  StringRelease(&text);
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
