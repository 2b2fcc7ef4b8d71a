/*
 * Reads and trims the working sets of running processes through the Windows process APIs.
 * OptimizeMemory samples memory, trims if asked, samples again and then lists the processes, so
 * the reply shows the state after the trim. TrimOtherWorkingSets only trims and counts. Both walk
 * processes with ForEachProcess and use a WorkingSetApi that must be opened before the walk and
 * closed after it. Processes that cannot be opened are passed over.
 */
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "MemoryOptimize.h"
#include "JsonArgs.h"
#include "NClasses/NMemory.h"
#include "NClasses/NUtfConvert.h"
#include "SystemLibraries.h"

namespace {

typedef BOOL(WINAPI* GetMemoryInfoFn)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
typedef BOOL(WINAPI* EmptyWorkingSetFn)(HANDLE);

struct WorkingSetApi {
  GetMemoryInfoFn getInfo;
  EmptyWorkingSetFn empty;
  HMODULE psapi;  // loaded only when kernel32 lacks one of the two
};

template <typename Fn>
Fn Proc(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The kernel32 exports are tried first, and psapi.dll fills in only what is missing. Either
// pointer may still be null afterwards, so callers check before use.
void WorkingSetApiOpen(WorkingSetApi* api) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  api->getInfo = Proc<GetMemoryInfoFn>(kernel, "K32GetProcessMemoryInfo");
  api->empty = Proc<EmptyWorkingSetFn>(kernel, "K32EmptyWorkingSet");
  api->psapi = nullptr;
  if (api->getInfo && api->empty) return;
  api->psapi = static_cast<HMODULE>(LoadSystemLibrary(L"psapi.dll"));
  if (!api->getInfo) api->getInfo = Proc<GetMemoryInfoFn>(api->psapi, "GetProcessMemoryInfo");
  if (!api->empty) api->empty = Proc<EmptyWorkingSetFn>(api->psapi, "EmptyWorkingSet");
}

// Pointers taken from psapi.dll are invalid after this, so it has to be the last use of the table.
void WorkingSetApiClose(WorkingSetApi* api) {
  if (api->psapi) FreeLibrary(api->psapi);
  api->psapi = nullptr;
}

}  // namespace

MemSample TakeMemorySample() {
  MEMORYSTATUSEX status = {};
  // GlobalMemoryStatusEx fails unless the structure's size is set first.
  status.dwLength = sizeof status;
  MemSample s = {};
  if (GlobalMemoryStatusEx(&status)) {
    s.total = status.ullTotalPhys;
    s.avail = status.ullAvailPhys;
    s.load = status.dwMemoryLoad;
  }
  return s;
}

namespace {

// The larger EX structure goes in under the base type; its size tells the system to fill
// PrivateUsage as well. False when the function is absent or the call fails.
bool ReadCounters(const WorkingSetApi* api, HANDLE process, PROCESS_MEMORY_COUNTERS_EX* counters) {
  ZeroMemory(counters, sizeof *counters);
  counters->cb = sizeof *counters;
  return api->getInfo &&
         api->getInfo(process, reinterpret_cast<PPROCESS_MEMORY_COUNTERS>(counters), sizeof *counters);
}

void NameOf(const PROCESSENTRY32W* entry, char* out, i32 size) {
  // The length is given in bytes, not characters, and covers the whole name array.
  NString name = Utf16ToUtf8(reinterpret_cast<const wchar16*>(entry->szExeFile), u32(sizeof entry->szExeFile));
  CopyUtf8Bounded(out, size, StringData(&name));
  StringRelease(&name);
}

// Walks a process snapshot; visit returns false to stop.
template <typename Visit>
void ForEachProcess(Visit visit) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // Without a snapshot nothing is visited, so callers end with a count of 0.
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails when dwSize is not set.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (!visit(&entry)) break;
  CloseHandle(snapshot);
}

// Adds to trimmedSum without clearing it, so the caller starts it at 0. An onlyPid of 0 means
// every process that passes the filters.
u32 TrimForOptimize(const WorkingSetApi* api, u32 onlyPid, u64* trimmedSum) {
  u32 self = GetCurrentProcessId(), count = 0;
  ForEachProcess([&](const PROCESSENTRY32W* entry) {
    u32 pid = entry->th32ProcessID;
    // Ids up to 4 are the idle and System processes; the program's own process is left out as
    // well, even when its pid is asked for.
    if (pid <= 4 || pid == self || (onlyPid && pid != onlyPid)) return true;
    char name[128];
    NameOf(entry, name, sizeof name);
    // A pid chosen by the caller bypasses the protected names.
    if (!onlyPid && IsTrimProtectedName(name)) return true;
    // The query right is for reading the counters, the quota right for emptying the working set.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_SET_QUOTA, FALSE, pid);
    if (!process) return true;
    PROCESS_MEMORY_COUNTERS_EX before;
    bool known = ReadCounters(api, process, &before);
    // Without the empty function, passing -1 for both limits asks Windows for the same effect.
    bool trimmed = api->empty ? api->empty(process) != 0
                              : SetProcessWorkingSetSize(process, SIZE_T(-1), SIZE_T(-1)) != 0;
    if (trimmed) {
      ++count;
      PROCESS_MEMORY_COUNTERS_EX after;
      // Bytes count only when both readings worked and the set shrank, so a process can raise
      // count without adding to the sum. From 50 MiB to 8 MiB adds 42 MiB.
      if (known && ReadCounters(api, process, &after) && after.WorkingSetSize < before.WorkingSetSize)
        *trimmedSum += before.WorkingSetSize - after.WorkingSetSize;
    }
    CloseHandle(process);
    return true;
  });
  return count;
}

void ImagePathOf(HANDLE process, char* out, i32 size) {
  wchar_t path[1024];
  // Goes in as the capacity in characters and comes back as the length without the NUL, hence the
  // doubling to bytes below.
  DWORD length = 1020;
  out[0] = 0;
  if (!QueryFullProcessImageNameW(process, 0, path, &length)) return;
  NString text = Utf16ToUtf8(reinterpret_cast<const wchar16*>(path), u32(length * 2));
  CopyUtf8Bounded(out, size, StringData(&text));
  StringRelease(&text);
}

// Needs room for kMemProcessMax records. The walk stops once they are full, so SelectLargest ranks
// the first 512 that qualify, in snapshot order.
i32 ListProcesses(const WorkingSetApi* api, MemProcess* records) {
  i32 count = 0;
  ForEachProcess([&](const PROCESSENTRY32W* entry) {
    if (count >= kMemProcessMax) return false;
    u32 pid = entry->th32ProcessID;
    if (pid <= 4) return true;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return true;
    PROCESS_MEMORY_COUNTERS_EX counters;
    // A slot is taken only after the size test, so skipped processes leave no gaps.
    if (ReadCounters(api, process, &counters) && counters.WorkingSetSize >= kMemListedMinimum) {
      MemProcess* p = &records[count++];
      p->pid = pid;
      NameOf(entry, p->name, sizeof p->name);
      ImagePathOf(process, p->path, sizeof p->path);
      p->workingSet = counters.WorkingSetSize;
      p->privateBytes = counters.PrivateUsage;
      p->isSystem = IsSystemProcessName(p->name) ? 1 : 0;
    }
    CloseHandle(process);
    return true;
  });
  return count;
}

bool IsOptimizeAction(const char* args) {
  NString action = JsonArgString(args, "action");
  const char* a = StringData(&action);
  // The length is checked first, so the loop reads exactly eight characters.
  bool optimize = StringLength(&action) == 8;
  // Setting bit 0x20 folds ASCII capitals: 'O' is 0x4F and becomes 0x6F, 'o'. Both "Optimize" and
  // "OPTIMIZE" match.
  for (i32 i = 0; optimize && i < 8; ++i) optimize = (a[i] | 0x20) == "optimize"[i];
  StringRelease(&action);
  return optimize;
}

}  // namespace

NString OptimizeMemory(const char* args) {
  WorkingSetApi api;
  WorkingSetApiOpen(&api);
  MemSample before = TakeMemorySample();
  u32 trimmed = 0;
  u64 trimmedSum = 0;
  if (IsOptimizeAction(args)) {
    i64 pid = PidArgument(args);
    // A pid outside 1 to 4294967295 becomes 0, which TrimForOptimize takes as no particular
    // process.
    trimmed = TrimForOptimize(&api, pid >= 1 && pid <= 0xFFFFFFFFLL ? u32(pid) : 0, &trimmedSum);
  }
  MemSample after = TakeMemorySample();
  u64 freed = FreedBytes(&before, &after, trimmedSum);
  MemProcess* records = static_cast<MemProcess*>(MemCalloc(kMemProcessMax, sizeof(MemProcess)));
  // If the allocation failed, the count is 0 and the reply still carries the memory figures, with
  // an empty process list.
  i32 count = records ? ListProcesses(&api, records) : 0;
  i32 shown = SelectLargest(records, count, kMemProcessShown);
  NString reply = MemoryReplyJson(&after, trimmed, freed, records, shown);
  MemFree(records);
  WorkingSetApiClose(&api);
  return reply;
}

// Unlike TrimForOptimize, it applies no protected names, measures no bytes and has no fallback:
// without the empty function nothing is trimmed and the result is 0.
u32 TrimOtherWorkingSets() {
  WorkingSetApi api;
  WorkingSetApiOpen(&api);
  u32 self = GetCurrentProcessId(), count = 0;
  ForEachProcess([&](const PROCESSENTRY32W* entry) {
    u32 pid = entry->th32ProcessID;
    if (pid == 0 || pid == 4 || pid == self) return true;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_QUOTA, FALSE, pid);
    if (!process) return true;
    if (api.empty && api.empty(process)) ++count;
    CloseHandle(process);
    return true;
  });
  WorkingSetApiClose(&api);
  return count;
}
