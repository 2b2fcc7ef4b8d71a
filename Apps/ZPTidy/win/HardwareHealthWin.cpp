/*
 * Gathers disk, display adapter, battery, memory and processor facts from Windows and has them
 * written as one report. Disks are reached through a table of three functions, so the list code
 * needs no system calls of its own; the other facts come from the registry and system queries. A
 * fact that cannot be read becomes an empty text, a zero or an unknown value, and the report is
 * still completed.
 */
#include <windows.h>

#include <stdio.h>

#include "HardwareHealth.h"
#include "ReplyAppend.h"
#include "RegistryPath.h"

namespace {

const wchar_t kDisplayClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
// Name and clock speed are read from the first logical processor only and stand for the whole
// machine.
const wchar_t kProcessorKey[] = L"HARDWARE\\Description\\System\\CentralProcessor\\0";

void* OpenDrive(i32 index) {
  wchar_t path[40];
  swprintf(path, 40, L"\\\\.\\PhysicalDrive%d", index);
  // No access rights: the queries below need none, so no elevation is asked for.
  HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null; the table's open
  // function gives null instead.
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool ControlDrive(void* handle, u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) {
  DWORD got = 0;
  // No OVERLAPPED is passed, so the call returns when the request is done. The cast is needed
  // because the system declares its input buffer as non-const, and got starts at 0 so that
  // returned has a defined value after a failure.
  BOOL ok = DeviceIoControl(static_cast<HANDLE>(handle), code, const_cast<void*>(in), inSize, out, outSize, &got, nullptr);
  *returned = got;
  return ok != FALSE;
}

void CloseDrive(void* handle) { CloseHandle(static_cast<HANDLE>(handle)); }

const NDiskOps kRealDiskOps = {OpenDrive, ControlDrive, CloseDrive};

u64 VideoMemory(const wchar_t* subkey) {
  u8 bytes[8] = {};
  // The 64-bit value is tried first, because 32 bits cannot express 4 GiB or more. It counts only
  // when exactly 8 bytes were read.
  if (RegGetBytes(HKEY_LOCAL_MACHINE, subkey, L"HardwareInformation.qwMemorySize", bytes, 8) == 8) {
    u64 v = 0;
    // The bytes are stored lowest first, so the loop starts at the highest: 0 0 0 0 2 0 0 0 gives
    // 8589934592, which is 8 GiB.
    for (int i = 7; i >= 0; --i) v = v << 8 | bytes[i];
    return v;
  }
  // The buffer has room for 8 bytes, but only a value of exactly 4 is accepted as a 32-bit size.
  if (RegGetBytes(HKEY_LOCAL_MACHINE, subkey, L"HardwareInformation.MemorySize", bytes, 8) == 4) {
    return u64(bytes[0]) | u64(bytes[1]) << 8 | u64(bytes[2]) << 16 | u64(bytes[3]) << 24;
  }
  return 0;
}

// One adapter of the display class; false when it has no description.
bool AppendGpu(NString* out, const wchar_t* name, bool first) {
  wchar_t subkey[200];
  swprintf(subkey, 200, L"%ls\\%ls", kDisplayClassKey, name);
  // Starts zeroed, so the releases at the end are valid for the strings that were never read when
  // the description is missing.
  NGpuInfo gpu = {};
  gpu.name = RegGetString(HKEY_LOCAL_MACHINE, subkey, L"DriverDesc", 0);
  bool listed = StringLength(&gpu.name) > 0;
  if (listed) {
    gpu.driverVersion = RegGetString(HKEY_LOCAL_MACHINE, subkey, L"DriverVersion", 0);
    gpu.driverDate = RegGetString(HKEY_LOCAL_MACHINE, subkey, L"DriverDate", 0);
    gpu.provider = RegGetString(HKEY_LOCAL_MACHINE, subkey, L"ProviderName", 0);
    gpu.vramBytes = VideoMemory(subkey);
    if (!first) StringAppendChar(out, ',');
    AppendGpuJson(out, &gpu);
  }
  StringRelease(&gpu.name);
  StringRelease(&gpu.provider);
  StringRelease(&gpu.driverVersion);
  StringRelease(&gpu.driverDate);
  return listed;
}

void AppendGpus(NString* out) {
  StringAppendCStr(out, ",\"gpus\":[");
  i32 count = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDisplayClassKey, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &key) ==
      ERROR_SUCCESS) {
    // Looks at the first 16 subkeys at most; skipped ones use up a turn as well.
    for (DWORD i = 0; i < 16; ++i) {
      wchar_t name[64] = {};
      // Set again on each turn, because the call replaces it with the length of the name found.
      // One less than the array keeps the last character zero.
      DWORD length = 63;
      if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      // Adapters sit under numbered subkeys such as "0000"; others, such as "Properties", are
      // passed over.
      if (name[0] < L'0' || name[0] > L'9') continue;
      // The comma depends on the adapters written so far, not on i, so skipped subkeys leave no
      // stray comma.
      if (AppendGpu(out, name, count == 0)) ++count;
    }
    RegCloseKey(key);
  }
  // Reached even when the class key cannot be opened; the list is then empty and the count 0.
  StringAppendCStr(out, "],");
  AppendJsonI64(out, "\"gpuCount\":", count);
}

void AppendBattery(NString* out) {
  SYSTEM_POWER_STATUS status = {};
  // A failed query reads as unknown: no battery, not on AC.
  if (!GetSystemPowerStatus(&status)) status.BatteryFlag = 255, status.ACLineStatus = 255, status.BatteryLifePercent = 255;
  AppendBatteryJson(out, status.ACLineStatus, status.BatteryFlag, status.BatteryLifePercent);
}

void AppendMemory(NString* out) {
  MEMORYSTATUSEX m = {};
  // The size must be set before the call, which fails without it. After a failure the zeros remain
  // and are reported.
  m.dwLength = sizeof m;
  GlobalMemoryStatusEx(&m);
  AppendMemoryJson(out, m.ullTotalPhys, m.ullAvailPhys, m.dwMemoryLoad);
}

void AppendCpu(NString* out) {
  NString name = RegGetString(HKEY_LOCAL_MACHINE, kProcessorKey, L"ProcessorNameString", 0);
  SYSTEM_INFO info = {};
  // The native form describes the real machine even when a 32-bit build runs on 64-bit Windows.
  GetNativeSystemInfo(&info);
  u32 mhz = 0;
  if (!RegGetDword(HKEY_LOCAL_MACHINE, kProcessorKey, L"~MHz", &mhz)) mhz = 0;
  // The 64-bit tick count gives milliseconds since the system started and does not wrap after
  // about 49.7 days as the 32-bit one does.
  AppendCpuJson(out, StringData(&name), info.dwNumberOfProcessors, mhz, GetTickCount64());
  StringRelease(&name);
}

}  // namespace

const NDiskOps* RealDiskOps() { return &kRealDiskOps; }

NString HardwareHealth() {
  // The "disks" key is opened here and AppendDiskList supplies its value. AppendCpu must stay
  // last, as it closes the object.
  NString out = StringFromCStr("{\"supported\":true,\"disks\":");
  AppendDiskList(&out, RealDiskOps());
  AppendGpus(&out);
  AppendBattery(&out);
  AppendMemory(&out);
  AppendCpu(&out);
  return out;
}
