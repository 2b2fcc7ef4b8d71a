/*
 * Builds the connections reply from the system's TCP and UDP tables and the names of the processes
 * that own the rows. Both tables are fetched first, then one process snapshot is taken, and each
 * row's process id is looked up in that snapshot before the system is asked about it singly. The
 * helper library has to stay loaded until the reply is complete, because the api calls through
 * pointers into it.
 */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>

#include "NClasses/NMemory.h"
#include "NClasses/NWideText.h"
#include "NetConnections.h"
#include "ProcessImage.h"

namespace {

typedef DWORD(WINAPI* TcpTableFn)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);
typedef DWORD(WINAPI* UdpTableFn)(PVOID, PDWORD, BOOL, ULONG, UDP_TABLE_CLASS, ULONG);

struct IpHelper {
  TcpTableFn tcp;
  UdpTableFn udp;
};

// Adapts the system call to NNetTableFn. The size is copied back on failure too: that is how
// FetchNetTable learns the size to retry with.
u32 SystemTcp(void* user, void* buffer, u32* size) {
  DWORD n = *size;
  DWORD rc = static_cast<IpHelper*>(user)->tcp(buffer, &n, TRUE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  *size = n;
  return rc;
}

u32 SystemUdp(void* user, void* buffer, u32* size) {
  DWORD n = *size;
  DWORD rc = static_cast<IpHelper*>(user)->udp(buffer, &n, TRUE, AF_INET, UDP_TABLE_OWNER_PID, 0);
  *size = n;
  return rc;
}

// Processes past the 512th are not cached; ProcessNameCache queries those one by one.
const i32 kMaxProcesses = 512;

struct ProcessNameEntry {
  u32 pid;
  NString exeName;
  NString imagePath;
};

struct ProcessNames {
  ProcessNameEntry* entries;
  i32 count;
};

// The entries must arrive zeroed, because ProcessImagePath releases imagePath before it fills it.
// When no snapshot can be had, count stays 0.
void FillProcessNames(ProcessNames* table) {
  table->count = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && table->count < kMaxProcesses;
       more = Process32NextW(snapshot, &entry)) {
    ProcessNameEntry& e = table->entries[table->count++];
    e.pid = entry.th32ProcessID;
    e.exeName = WideZToUtf8(reinterpret_cast<const wchar16*>(entry.szExeFile));
    NString name = StringNull();
    ProcessImagePath(e.pid, &e.imagePath, &name);
    StringRelease(&name);
  }
  CloseHandle(snapshot);
}

// Assigns name and path without releasing them, so both must come in empty; the caller owns the
// copies. For ids 0 and 4 the path stays empty.
void ProcessNameCache(void* user, u32 pid, NString* name, NString* path) {
  const ProcessNames* table = static_cast<const ProcessNames*>(user);
  if (pid == 0 || pid == 4) {
    *name = StringFromCStr(pid == 0 ? "Idle" : "System");
    return;
  }
  for (i32 i = 0; table && i < table->count; ++i) {
    if (table->entries[i].pid == pid) {
      *name = StringCopy(&table->entries[i].exeName);
      *path = StringCopy(&table->entries[i].imagePath);
      return;
    }
  }
  ProcessImagePath(pid, path, name);
  if (StringIsEmpty(name)) StringAssignCStr(name, "Unknown");
}

}  // namespace

NString NetConnectionsWith(const NNetApi* api) {
  NByteArray tcp = BytesEmpty();
  NByteArray udp = BytesEmpty();
  // A failed fetch leaves its table empty, and the reply then lists just the other protocol's
  // rows.
  if (api->tcp) FetchNetTable(api->tcp, api->user, &tcp);
  if (api->udp) FetchNetTable(api->udp, api->user, &udp);
  ProcessNames names = {static_cast<ProcessNameEntry*>(MemCalloc(kMaxProcesses, sizeof(ProcessNameEntry))), 0};
  if (names.entries) FillProcessNames(&names);
  NString out = NetConnectionsJson(&tcp, &udp, ProcessNameCache, &names);
  for (i32 i = 0; i < names.count; ++i) {
    StringRelease(&names.entries[i].exeName);
    StringRelease(&names.entries[i].imagePath);
  }
  MemFree(names.entries);
  BytesRelease(&tcp);
  BytesRelease(&udp);
  return out;
}

NString NetConnections() {
  HMODULE library = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) return StringFromCStr("{\"supported\":false,\"items\":[],\"count\":0}");
  IpHelper helper = {reinterpret_cast<TcpTableFn>(reinterpret_cast<void*>(GetProcAddress(library, "GetExtendedTcpTable"))),
                     reinterpret_cast<UdpTableFn>(reinterpret_cast<void*>(GetProcAddress(library, "GetExtendedUdpTable")))};
  // An export that was not found becomes a null entry, which drops that protocol while the reply
  // still says supported.
  NNetApi api = {&helper, helper.tcp ? SystemTcp : nullptr, helper.udp ? SystemUdp : nullptr};
  NString out = NetConnectionsWith(&api);
  FreeLibrary(library);
  return out;
}
