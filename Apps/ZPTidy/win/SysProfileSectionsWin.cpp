/*
 * Asks Windows for the memory, storage, power, network, display, graphics, process, security,
 * thermal and service sections and writes the answers as tagged fields into the bag passed in.
 * List sections make one bag per item, append it to a list, store the list with its count and
 * release their own hold on it. The adapter and service answers arrive in one heap buffer with
 * pointers into itself, which are checked against its bounds before they are followed. winsock2.h
 * has to precede windows.h, which otherwise brings in older socket declarations that clash with
 * it.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <stdio.h>

#include "DriveInfo.h"
#include "NClasses/NMemory.h"
#include "RegistryPath.h"
#include "SysProfile.h"
#include "SysProfileSections.h"
#include "SysProfileValues.h"

namespace {

// wchar_t is 16 bits wide on Windows, so the text can be read as UTF-16 units as it stands.
NString Utf8Of(const wchar_t* text) { return WideToString(reinterpret_cast<const wchar16*>(text)); }

// Takes over the value and releases it whether or not it was stored, so callers can pass a freshly
// made string directly.
void SetStringTaken(NPropBag* bag, u32 tag, NString value) {
  SetStringIfNotEmpty(bag, tag, StringData(&value));
  StringRelease(&value);
}

// Stores the list under listTag with its count under countTag first.
void StoreList(NPropBag* bag, u32 countTag, u32 listTag, NPropList* list) {
  PropBagSetU32(bag, countTag, PropListCount(list));
  PropBagSetList(bag, listTag, list);
  PropListRelease(list);
}

// --- storage

void AddVolume(NPropList* list, wchar_t letter, bool shareable) {
  NPropBag* v = PropBagCreate(kProfileBagHint);
  // A drive without a bag is missing from the list and therefore from the count.
  if (!v) return;
  wchar_t root[4] = {letter, L':', L'\\', 0};
  UINT type = GetDriveTypeW(root);
  char mount[4] = {char(letter), ':', '\\', 0};
  PropBagSetCStr(v, 612, mount);
  PropBagSetCStr(v, 2303, DriveTypeName(type));
  PropBagSetBool(v, 618, type == DRIVE_REMOVABLE || type == DRIVE_CDROM);
  PropBagSetBool(v, 620, type != DRIVE_REMOTE);
  PropBagSetBool(v, 621, type == DRIVE_FIXED);
  wchar_t label[261] = {}, fs[65] = {};
  DWORD serial = 0, flags = 0;
  // This fails for a drive with no medium in it; the drive is still listed, with its type fields
  // but without label, file system and serial.
  if (GetVolumeInformationW(root, label, 261, &serial, nullptr, &flags, fs, 65)) {
    NString labelText = Utf8Of(label);
    SetStringIfNotEmpty(v, 2301, StringData(&labelText));
    // A volume without a label is shown by its mount path, such as C:\.
    PropBagSetCStr(v, 611, StringLength(&labelText) > 0 ? StringData(&labelText) : mount);
    StringRelease(&labelText);
    SetStringTaken(v, 613, Utf8Of(fs));
    // The serial identifies the machine's disks as well as its name does.
    NString serialText = FormatToString("%08X", unsigned(serial));
    if (shareable) SetIdentifierField(v, 2302, StringData(&serialText), true);
    else PropBagSetCStr(v, 2302, StringData(&serialText));
    StringRelease(&serialText);
    PropBagSetBool(v, 617, (flags & 0x80000) != 0);
  }
  ULARGE_INTEGER freeToCaller = {}, total = {};
  // The test for a zero total also protects the division below.
  if (GetDiskFreeSpaceExW(root, &freeToCaller, &total, nullptr) && total.QuadPart != 0) {
    PropBagSetU64(v, 614, total.QuadPart);
    PropBagSetU64(v, 615, freeToCaller.QuadPart);
    // The comparison keeps the unsigned subtraction from wrapping. A total of 500 with 125 free
    // gives 375 used and 75 percent.
    u64 used = total.QuadPart > freeToCaller.QuadPart ? total.QuadPart - freeToCaller.QuadPart : 0;
    PropBagSetDouble(v, 616, double(used) * 100.0 / double(total.QuadPart));
  }
  PropListAppendBag(list, v);
  PropBagRelease(v);
}

// --- network

typedef ULONG(WINAPI* GetAdaptersAddressesFn)(ULONG, ULONG, void*, IP_ADAPTER_ADDRESSES*, ULONG*);
typedef DWORD(WINAPI* GetIfEntry2Fn)(MIB_IF_ROW2*);

// The IP helper library, from the system folder only.
HMODULE IpHelper() {
  // Loaded on the first call and not freed here, so function pointers taken from it stay valid. A
  // failed load is kept as null and not tried again.
  static HMODULE module = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module;
}

// Gives null when the library or the function is missing, which callers must test. The step
// through void* avoids compiler warnings about casting between unlike function types.
template <typename Fn>
Fn IpHelperFunction(const char* name) {
  HMODULE m = IpHelper();
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// Only unicast addresses are read below, so the other kinds are left out of the answer to keep it
// small.
const ULONG kAdapterFlags = GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;

// The adapter list, asked for again when it grew between the size query and the read.
u8* ReadAdapters(GetAdaptersAddressesFn get, ULONG* size) {
  ULONG want = 0;
  // With no buffer, the overflow error is the expected answer and carries the size; anything else,
  // including a system without adapters, ends in null.
  if (get(AF_UNSPEC, kAdapterFlags, nullptr, nullptr, &want) != ERROR_BUFFER_OVERFLOW) return nullptr;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Limits the allocation to 4 MiB, whatever size was reported.
    if (want < 1 || want > 0x400000) return nullptr;
    u8* buffer = static_cast<u8*>(MemCalloc(1, want));
    if (!buffer) return nullptr;
    // The call overwrites its size argument, so the allocated size stays in want; that is the
    // length the later bounds checks need.
    ULONG got = want;
    ULONG rc = get(AF_UNSPEC, kAdapterFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer), &got);
    if (rc == ERROR_SUCCESS) {
      *size = want;
      // The caller now owns the buffer and must free it with MemFree.
      return buffer;
    }
    MemFree(buffer);
    if (rc != ERROR_BUFFER_OVERFLOW) return nullptr;
    // The failed call has reported the full size it needs now, so it replaces the old one rather
    // than being added to it.
    want = got;
  }
  return nullptr;
}

void SetAddresses(NPropBag* a, const IP_ADAPTER_ADDRESSES* adapter, const u8* base, ULONG size) {
  // A node that does not lie wholly inside the buffer ends the walk, because its Next pointer
  // could not be read either. A bad socket address only skips that one entry.
  for (const IP_ADAPTER_UNICAST_ADDRESS* u = adapter->FirstUnicastAddress; u && SpanInBuffer(u, sizeof *u, base, size);
       u = u->Next) {
    const SOCKADDR* sa = u->Address.lpSockaddr;
    // The sign is tested first, since a length of zero would pass the span check and a negative
    // one would become huge as u64.
    if (u->Address.iSockaddrLength <= 0 || !SpanInBuffer(sa, u64(u->Address.iSockaddrLength), base, size)) continue;
    // The span check covers only the stated length, so the length must also reach the full
    // structure before the address is read from it.
    if (sa->sa_family == AF_INET && u->Address.iSockaddrLength >= int(sizeof(sockaddr_in))) {
      // The address is kept in network byte order, so its bytes can be printed in the order they
      // lie in memory.
      PropBagSetString(a, 813, Ipv4Text(reinterpret_cast<const u8*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr)));
    } else if (sa->sa_family == AF_INET6 && u->Address.iSockaddrLength >= int(sizeof(sockaddr_in6))) {
      PropBagSetString(a, 814, Ipv6Text(reinterpret_cast<const u8*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr)));
    }
  }
}

// Adds one adapter to the list and its traffic to the running totals rx and tx. entry may be null,
// and then the totals stay as they are; an adapter that gets no bag adds no traffic either.
void AddAdapter(NPropList* list, const IP_ADAPTER_ADDRESSES* adapter, const u8* base, ULONG size, bool shareable,
                GetIfEntry2Fn entry, u64* rx, u64* tx) {
  NPropBag* a = PropBagCreate(kProfileBagHint);
  if (!a) return;
  SetStringTaken(a, 811, WideTextInBuffer(adapter->FriendlyName, base, size));
  // The same type number that NetworkTypeName calls loopback.
  bool loopback = adapter->IfType == 24;
  PropBagSetBool(a, 815, adapter->OperStatus == IfOperStatusUp);
  PropBagSetBool(a, 816, loopback);
  PropBagSetCStr(a, 817, NetworkTypeName(adapter->IfType));
  // MacText gives a null string for an address of fewer than six bytes, and the field is then left
  // out.
  NString mac = MacText(adapter->PhysicalAddress, adapter->PhysicalAddressLength);
  SetIdentifierField(a, 812, StringData(&mac), shareable);
  StringRelease(&mac);
  SetAddresses(a, adapter, base, size);
  MIB_IF_ROW2 row = {};
  // The interface is looked up by its LUID, so the rest of the row can stay zero.
  row.InterfaceLuid = adapter->Luid;
  // Loopback traffic never leaves the machine and would inflate the totals.
  if (entry && entry(&row) == NO_ERROR && !loopback) {
    *rx += row.InOctets;
    *tx += row.OutOctets;
  }
  PropListAppendBag(list, a);
  PropBagRelease(a);
}

// --- display

BOOL CALLBACK MonitorEnumProc(HMONITOR monitor, HDC, LPRECT, LPARAM user) {
  NPropList* list = reinterpret_cast<NPropList*>(user);
  MONITORINFOEXW info = {};
  // The size tells the system that this is the extended structure; without it the device name used
  // below would not be filled.
  info.cbSize = sizeof info;
  // Returning TRUE keeps the enumeration going, so a monitor that fails does not hide the ones
  // after it.
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  NPropBag* s = PropBagCreate(kProfileBagHint);
  if (!s) return TRUE;
  // The rectangle is in coordinates of the whole desktop, so right alone is not the width: a
  // monitor from 1920 to 4480 is 2560 wide.
  PropBagSetI32(s, 907, info.rcMonitor.right - info.rcMonitor.left);
  PropBagSetI32(s, 908, info.rcMonitor.bottom - info.rcMonitor.top);
  PropBagSetBool(s, 911, (info.dwFlags & MONITORINFOF_PRIMARY) != 0);
  DEVMODEW mode = {};
  mode.dmSize = sizeof mode;
  if (EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
    // Frequencies 0 and 1 stand for the hardware's default rate and are not real values in hertz.
    if (mode.dmDisplayFrequency > 1) PropBagSetI32(s, 910, i32(mode.dmDisplayFrequency));
    if (mode.dmBitsPerPel != 0) PropBagSetI32(s, 912, i32(mode.dmBitsPerPel));
  }
  DISPLAY_DEVICEW device = {};
  device.cb = sizeof device;
  info.szDevice[CCHDEVICENAME - 1] = 0;
  // Prefers the monitor's description and falls back to the display device name when there is
  // none.
  SetStringTaken(s, 906, Utf8Of(EnumDisplayDevicesW(info.szDevice, 0, &device, 0) ? device.DeviceString : info.szDevice));
  PropListAppendBag(list, s);
  PropBagRelease(s);
  return TRUE;
}

// --- processes

struct ProcessRow {
  // Row i belongs to sizes[i] in CollectProcesses; the sizes have their own array because
  // SelectTopProcesses takes plain numbers.
  u32 pid;
  wchar_t name[MAX_PATH];
};

// Gives 0 when the process cannot be opened or queried. SelectTopProcesses never picks a zero, so
// such a process is counted but not listed.
u64 WorkingSet(u32 pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return 0;
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  u64 bytes = K32GetProcessMemoryInfo(h, &counters, sizeof counters) ? counters.WorkingSetSize : 0;
  CloseHandle(h);
  return bytes;
}

// --- services

bool ReadServices(SC_HANDLE manager, u8** buffer, DWORD* size, DWORD* count) {
  DWORD needed = 0, returned = 0, resume = 0;
  // Called without a buffer only to learn the size. It is expected to fail, so the result is
  // ignored and needed is judged in the loop.
  EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &returned,
                        &resume, nullptr);
  // A list that grows between the size query and the read is asked for again with the new size.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Zero means that the size query gave nothing to work with; the upper limit is 8 MiB.
    if (needed < 1 || needed > 0x800000) return false;
    u8* data = static_cast<u8*>(MemCalloc(1, needed));
    if (!data) return false;
    DWORD more = 0;
    returned = 0;
    // A call that ran out of room leaves a resume position behind. Each try must start from the
    // first service again, because the earlier buffer is gone.
    resume = 0;
    if (EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, data, needed, &more,
                              &returned, &resume, nullptr)) {
      *buffer = data;
      *size = needed;
      *count = returned;
      return true;
    }
    // Read before MemFree, which could change the thread's last error.
    DWORD error = GetLastError();
    MemFree(data);
    if (error != ERROR_MORE_DATA) return false;
    // Here the system reports only the bytes for the entries that did not fit, so they are added:
    // 60000 tried and 2000 missing makes 62000.
    needed += more;
  }
  return false;
}

// Tells whether a machine key can be opened for reading values; a key that exists but denies
// access also gives false.
bool RegKeyOpens(const wchar_t* subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Leaves the field out when the value cannot be read, so a missing field differs from false.
// setWhenZero serves values that name a disabled state: DisableRealtimeMonitoring of 0 is stored
// as true.
void SetDwordFlag(NPropBag* bag, u32 tag, const wchar_t* subkey, const wchar_t* value, bool setWhenZero) {
  u32 data = 0;
  if (RegGetDword(HKEY_LOCAL_MACHINE, subkey, value, &data)) PropBagSetBool(bag, tag, setWhenZero ? data == 0 : data != 0);
}

}  // namespace

void CollectMemory(NPropBag* bag, bool) {
  MEMORYSTATUSEX m = {};
  m.dwLength = sizeof m;
  if (GlobalMemoryStatusEx(&m)) {
    PropBagSetU64(bag, 501, m.ullTotalPhys);
    PropBagSetU64(bag, 506, m.ullAvailPhys);
    // Guards the unsigned subtraction against wrapping.
    PropBagSetU64(bag, 502, m.ullAvailPhys < m.ullTotalPhys ? m.ullTotalPhys - m.ullAvailPhys : 0);
    PropBagSetDouble(bag, 507, double(m.dwMemoryLoad));
    // The system's page file total includes physical memory, so the difference is the paging file
    // share: 24 GiB less 16 GiB gives 8 GiB.
    if (m.ullTotalPageFile > m.ullTotalPhys) PropBagSetU64(bag, 2204, m.ullTotalPageFile - m.ullTotalPhys);
  }
  PERFORMANCE_INFORMATION p = {};
  if (!K32GetPerformanceInfo(&p, sizeof p)) return;
  // The figures below are page counts. They are multiplied in 64 bits, since 2000000 pages of 4096
  // bytes are 8192000000 bytes, too many for 32 bits.
  u64 page = p.PageSize;
  PropBagSetU64(bag, 2201, u64(p.CommitTotal) * page);
  PropBagSetU64(bag, 2202, u64(p.CommitLimit) * page);
  PropBagSetU64(bag, 2203, u64(p.CommitPeak) * page);
  PropBagSetU64(bag, 2205, u64(p.KernelPaged) * page);
  PropBagSetU64(bag, 2206, u64(p.KernelNonpaged) * page);
  PropBagSetU64(bag, 505, u64(p.SystemCache) * page);
  PropBagSetU32(bag, 2207, p.HandleCount);
  PropBagSetU32(bag, 2208, p.ThreadCount);
  PropBagSetU32(bag, 2209, p.ProcessCount);
}

void CollectStorage(NPropBag* bag, bool shareable) {
  NPropList* list = PropListCreate(kProfileListHint);
  if (!list) return;
  DWORD drives = GetLogicalDrives();
  // An empty card reader or optical drive must not bring up a system error box while it is asked.
  DWORD oldMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  // Bit 0 is drive A, so a mask of 0xC visits C and D.
  for (int i = 0; i < 26; ++i) {
    if (drives & (1u << i)) AddVolume(list, wchar_t(L'A' + i), shareable);
  }
  // Puts back the thread's earlier mode, so that later code on this thread is not affected.
  SetThreadErrorMode(oldMode, nullptr);
  StoreList(bag, 602, 601, list);
}

void CollectPower(NPropBag* bag, bool) {
  SYSTEM_POWER_STATUS s = {};
  if (!GetSystemPowerStatus(&s)) return;
  // Both flag values count as no battery, and the charge fields below are then left out.
  bool present = s.BatteryFlag != 128 && s.BatteryFlag != 255;
  PropBagSetBool(bag, 701, present);
  if (s.ACLineStatus != 255) PropBagSetBool(bag, 702, s.ACLineStatus == 1);
  if (!present) return;
  PropBagSetBool(bag, 703, (s.BatteryFlag & 0x8) != 0);
  if (s.BatteryLifePercent != 255) PropBagSetU32(bag, 704, s.BatteryLifePercent);
  // The system gives seconds, or -1 when the time is unknown; 5400 is stored as 90 minutes.
  if (s.BatteryLifeTime != DWORD(-1)) PropBagSetU32(bag, 707, s.BatteryLifeTime / 60);
}

void CollectNetwork(NPropBag* bag, bool shareable) {
  GetAdaptersAddressesFn get = IpHelperFunction<GetAdaptersAddressesFn>("GetAdaptersAddresses");
  if (!get) return;
  ULONG size = 0;
  u8* buffer = ReadAdapters(get, &size);
  if (!buffer) return;
  NPropList* list = PropListCreate(kProfileListHint);
  GetIfEntry2Fn entry = IpHelperFunction<GetIfEntry2Fn>("GetIfEntry2");
  u64 rx = 0, tx = 0;
  for (const IP_ADAPTER_ADDRESSES* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer);
       list && a && SpanInBuffer(a, sizeof *a, buffer, size); a = a->Next) {
    AddAdapter(list, a, buffer, size, shareable, entry, &rx, &tx);
  }
  MemFree(buffer);
  if (!list) return;
  PropBagSetU32(bag, 802, PropListCount(list));
  PropBagSetU64(bag, 803, rx);
  PropBagSetU64(bag, 804, tx);
  PropBagSetList(bag, 801, list);
  PropListRelease(list);
}

void CollectDisplay(NPropBag* bag, bool) {
  NPropList* list = PropListCreate(kProfileListHint);
  if (!list) return;
  // The callback runs for each monitor before this call returns, so the list can be handed over as
  // a plain pointer.
  EnumDisplayMonitors(nullptr, nullptr, MonitorEnumProc, reinterpret_cast<LPARAM>(list));
  StoreList(bag, 902, 901, list);
}

void CollectGpu(NPropBag* bag, bool) {
  NPropList* list = PropListCreate(kProfileListHint);
  if (!list) return;
  // The limit counts stored items, not tried indexes, so skipped devices do not use it up. The
  // loop ends at 17 items or at the first index the system refuses.
  for (DWORD i = 0; PropListCount(list) <= 16; ++i) {
    DISPLAY_DEVICEW device = {};
    device.cb = sizeof device;
    if (!EnumDisplayDevicesW(nullptr, i, &device, EDD_GET_DEVICE_INTERFACE_NAME)) break;
    // Mirroring drivers are pseudo devices without graphics hardware behind them.
    if (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
    NPropBag* d = PropBagCreate(kProfileBagHint);
    if (!d) continue;
    // Index 127 is the last of the 128 characters, so the text surely ends before it is converted.
    device.DeviceString[127] = 0;
    PropBagSetString(d, 1006, Utf8Of(device.DeviceString));
    PropBagSetBool(d, 1008, false);
    PropListAppendBag(list, d);
    PropBagRelease(d);
  }
  StoreList(bag, 1002, 1001, list);
}

void CollectProcesses(NPropBag* bag, bool) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  const u32 kMax = 512;
  ProcessRow* rows = static_cast<ProcessRow*>(MemCalloc(kMax, sizeof(ProcessRow)));
  u64* sizes = static_cast<u64*>(MemCalloc(kMax, sizeof(u64)));
  u32 n = 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  // If either array is missing, no process is read and the code falls through to the cleanup.
  // Reading stops at 512 rows, which also bounds the count stored under 1102.
  for (BOOL ok = rows && sizes && Process32FirstW(snapshot, &entry); ok && n < kMax; ok = Process32NextW(snapshot, &entry)) {
    rows[n].pid = entry.th32ProcessID;
    memcpy(rows[n].name, entry.szExeFile, sizeof rows[n].name);
    rows[n].name[MAX_PATH - 1] = 0;
    sizes[n] = WorkingSet(entry.th32ProcessID);
    ++n;
  }
  CloseHandle(snapshot);
  NPropList* list = rows && sizes ? PropListCreate(kProfileListHint) : nullptr;
  if (list) {
    u32 picked[15];
    // picked receives row indexes, largest working set first; there are fewer than 15 when fewer
    // processes have a known size.
    u32 top = SelectTopProcesses(sizes, n, 15, picked);
    for (u32 i = 0; i < top; ++i) {
      NPropBag* p = PropBagCreate(kProfileBagHint);
      if (!p) continue;
      PropBagSetU32(p, 1106, rows[picked[i]].pid);
      PropBagSetString(p, 1107, Utf8Of(rows[picked[i]].name));
      PropBagSetU64(p, 1109, sizes[picked[i]]);
      PropListAppendBag(list, p);
      PropBagRelease(p);
    }
    PropBagSetU32(bag, 1102, n);
    PropBagSetList(bag, 1101, list);
    PropListRelease(list);
  }
  MemFree(rows);
  MemFree(sizes);
}

void CollectSecurity(NPropBag* bag, bool) {
  SetDwordFlag(bag, 2401, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", L"EnableLUA", false);
  SetDwordFlag(bag, 1206, L"SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State", L"UEFISecureBootEnabled", false);
  SetDwordFlag(bag, 2402, L"SOFTWARE\\Microsoft\\Windows Defender\\Real-Time Protection", L"DisableRealtimeMonitoring",
               true);
  const wchar_t kFirewall[] = L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\";
  const wchar_t* const kProfiles[] = {L"DomainProfile", L"StandardProfile", L"PublicProfile"};
  for (int i = 0; i < 3; ++i) {
    wchar_t key[160];
    // The longest key is 73 + 15 = 88 characters and fits with its closing zero.
    swprintf(key, 160, L"%ls%ls", kFirewall, kProfiles[i]);
    // The tags 2404 to 2406 follow the order of kProfiles, so reordering that array would swap the
    // fields.
    SetDwordFlag(bag, u32(2404 + i), key, L"EnableFirewall", false);
  }
  const char* dep = DepPolicyName(u32(GetSystemDEPPolicy()));
  if (dep) PropBagSetCStr(bag, 2409, dep);
  if (RegKeyOpens(L"SYSTEM\\CurrentControlSet\\Services\\TPM")) PropBagSetCStr(bag, 2407, "present");
  SetDwordFlag(bag, 2408, L"SYSTEM\\CurrentControlSet\\Control\\DeviceGuard", L"EnableVirtualizationBasedSecurity", false);
}

void CollectThermal(NPropBag* bag, bool) { PropBagSetCStr(bag, 1301, "unknown"); }

void CollectServices(NPropBag* bag, bool) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  if (!manager) return;
  u8* buffer = nullptr;
  DWORD size = 0, count = 0;
  bool ok = ReadServices(manager, &buffer, &size, &count);
  CloseServiceHandle(manager);
  // ReadServices sets the buffer only on success, so there is nothing to free here.
  if (!ok) return;
  NPropList* list = PropListCreate(kProfileListHint);
  u32 running = 0;
  const ENUM_SERVICE_STATUS_PROCESSW* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer);
  // The records and their texts share one buffer; the span check stops the loop if count reaches
  // past its end.
  for (DWORD i = 0; list && i < count && SpanInBuffer(&services[i], sizeof services[i], buffer, size); ++i) {
    const ENUM_SERVICE_STATUS_PROCESSW& s = services[i];
    NPropBag* item = PropBagCreate(kProfileBagHint);
    if (!item) continue;
    SetStringTaken(item, 2501, WideTextInBuffer(s.lpServiceName, buffer, size));
    SetStringTaken(item, 2502, WideTextInBuffer(s.lpDisplayName, buffer, size));
    DWORD state = s.ServiceStatusProcess.dwCurrentState;
    PropBagSetCStr(item, 2503, ServiceStateName(state));
    // A service that is not running has process id 0, and the field is left out.
    if (s.ServiceStatusProcess.dwProcessId) PropBagSetU32(item, 2505, s.ServiceStatusProcess.dwProcessId);
    // Counted only for services that got a bag, so that the number matches the items of the list.
    if (state == SERVICE_RUNNING) ++running;
    PropListAppendBag(list, item);
    PropBagRelease(item);
  }
  // Freed before the list is tested, so both paths release it.
  MemFree(buffer);
  if (!list) return;
  PropBagSetU32(bag, 2510, PropListCount(list));
  PropBagSetU32(bag, 2511, running);
  PropBagSetList(bag, 2512, list);
  PropListRelease(list);
}
