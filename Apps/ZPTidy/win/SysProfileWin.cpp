/*
 * Gathers facts about the computer and its Windows installation into a property bag under numeric
 * tags, then turns the bag into a JSON or text reply. CollectSystemProfile calls
 * CollectSysProfile, which hands the section table, the real clock and a mask to
 * CollectSysProfileWith; the table names the collectors, CollectHardware and CollectOs among them.
 * Each of these two fills the bag through small helpers, and a source that fails normally costs
 * its own fields, not the rest of the section. Serial numbers, names and similar identifiers go
 * through SetIdentifierField together with the shareable flag, so a new identifying field belongs
 * on that route too.
 */
#include <windows.h>

#include <cpuid.h>

#include "AppPlatform.h"
#include "DriveInfo.h"
#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "RegistryPath.h"
#include "ReplyText.h"
#include "ShellActions.h"
#include "Smbios.h"
#include "SysProfile.h"
#include "SysProfileSections.h"
#include "SysProfileValues.h"

namespace {

const wchar_t kProcessorKey[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
const wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Joins the two 32-bit halves by shifting, because FILETIME promises only 4-byte alignment and
// must not be read through a u64 pointer. High 1 and low 5 give 4294967301, in units of 100 ns.
u64 FileTimeValue(const FILETIME& t) { return u64(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// The kernel time that Windows reports here already contains the idle time, so busy time is kernel
// + user - idle. On failure the three outputs keep their old values.
bool SystemTimes(u64* idle, u64* kernel, u64* user) {
  FILETIME i = {}, k = {}, u = {};
  if (!GetSystemTimes(&i, &k, &u)) return false;
  *idle = FileTimeValue(i);
  *kernel = FileTimeValue(k);
  *user = FileTimeValue(u);
  return true;
}

void SleepFor(u32 ms) { Sleep(ms); }

// GetNativeSystemInfo describes the real machine even to a 32-bit process on 64-bit Windows. The
// count covers the current processor group, which holds at most 64 logical processors.
u32 ProcessorCount() {
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

// The functions are matched to the fields of NProfileClock by position, so their order must follow
// that struct.
const NProfileClock kRealProfileClock = {SystemTimes, SleepFor, ProcessorCount};

// Takes over value and releases it, whether or not a field was set. A caller may pass a fresh
// result directly, but must not use or release a string after handing it over.
void SetStringTaken(NPropBag* bag, u32 tag, NString value) {
  SetStringIfNotEmpty(bag, tag, StringData(&value));
  StringRelease(&value);
}

// The processor records; the buffer is asked for again when they grew between the size query and the
// read.
bool ReadProcessorTotals(NProcessorTotals* totals) {
  // Each attempt queries the size anew, and only ERROR_INSUFFICIENT_BUFFER leads to another. Three
  // tries bound the loop if the records keep changing.
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD size = 0;
    GetLogicalProcessorInformationEx(RelationAll, nullptr, &size);
    // The size query is expected to fail while filling in size, so its return value is ignored and
    // size is judged instead: 0 means nothing was reported, and 4194303 bytes is the largest
    // buffer accepted.
    if (size < 1 || size > 0x3FFFFF) return false;
    u8* buffer = static_cast<u8*>(MemCalloc(1, size));
    if (!buffer) return false;
    DWORD got = size;
    BOOL ok = GetLogicalProcessorInformationEx(RelationAll, reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer),
                                               &got);
    // Read before MemFree, whose own system calls could replace the thread's last error and so
    // spoil the retry decision below.
    DWORD error = GetLastError();
    if (ok) ProcessorRecordTotals(buffer, got <= size ? got : size, totals);
    MemFree(buffer);
    if (ok) return true;
    if (error != ERROR_INSUFFICIENT_BUFFER) return false;
  }
  return false;
}

// Fills the firmware fields. The strings belong to s and are released at the end even when
// ReadSmbios fails, which is why s is initialised first. The product name is stored under two
// tags, 2002 and 201.
void SetSmbiosFields(NPropBag* bag, bool shareable) {
  NSmbiosInfo s;
  SmbiosInfoInit(&s);
  if (ReadSmbios(&s)) {
    SetStringIfNotEmpty(bag, 2001, StringData(&s.manufacturer));
    SetStringIfNotEmpty(bag, 2002, StringData(&s.product));
    SetStringIfNotEmpty(bag, 201, StringData(&s.product));
    SetStringIfNotEmpty(bag, 2003, StringData(&s.biosVendor));
    SetStringIfNotEmpty(bag, 2004, StringData(&s.biosVersion));
    SetStringIfNotEmpty(bag, 2005, StringData(&s.biosDate));
    SetStringIfNotEmpty(bag, 2007, StringData(&s.chassis));
    // Works on a copy, since SetStringTaken releases the board text while s.boardMaker is still
    // released with s. The space is added only when both parts exist: "Maker" and "X1" give "Maker
    // X1", and a lone part stays without a stray blank.
    NString board = StringCopy(&s.boardMaker);
    if (StringLength(&board) > 0 && StringLength(&s.boardProduct) > 0) StringAppendChar(&board, ' ');
    StringAppend(&board, &s.boardProduct);
    SetStringTaken(bag, 2006, board);
    SetIdentifierField(bag, 209, StringData(&s.serial), shareable);
    SetIdentifierField(bag, 210, StringData(&s.uuid), shareable);
  }
  SmbiosInfoRelease(&s);
}

// CPUID leaf 1 reports a hypervisor in bit 31 of ECX. The bit is also set on a physical PC whose
// Windows itself runs on top of Hyper-V, so true does not prove a virtual machine.
bool Hypervisor() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & 0x80000000u) != 0;
}

typedef LONG(WINAPI* RtlGetVersionFn)(OSVERSIONINFOW*);

// RtlGetVersion reports the real version, where GetVersionEx depends on the program's manifest.
// The module handle adds no reference and needs no FreeLibrary. The structure is zeroed before the
// call, so its fields are defined even on false; SetVersionFields relies on that when it passes
// them on regardless.
bool OsVersion(OSVERSIONINFOW* v) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  RtlGetVersionFn get = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                              : nullptr;
  ZeroMemory(v, sizeof *v);
  v->dwOSVersionInfoSize = sizeof *v;
  return get && get(v) == 0;
}

// The size is counted in characters, not bytes. A failed call, including a name that does not fit,
// gives the null string.
NString ComputerName(COMPUTER_NAME_FORMAT format) {
  wchar_t buffer[512] = {};
  DWORD n = 512;
  if (!GetComputerNameExW(format, buffer, &n)) return StringNull();
  return WideToString(reinterpret_cast<const wchar16*>(buffer));
}

void SetVersionFields(NPropBag* bag) {
  OSVERSIONINFOW v;
  bool versionOk = OsVersion(&v);
  NString product = RegGetString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ProductName", 0);
  NString name = WindowsProductName(StringData(&product), versionOk, v.dwMajorVersion, v.dwBuildNumber);
  // Tag 301 always gets a name, with "Windows" as the fallback, while 2101 goes through the helper
  // that skips empty text. This line must come first, because the next one releases name.
  PropBagSetCStr(bag, 301, StringLength(&name) > 0 ? StringData(&name) : "Windows");
  SetStringTaken(bag, 2101, name);
  StringRelease(&product);
  SetStringTaken(bag, 2104, RegGetString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"DisplayVersion", 0));
  if (versionOk) {
    PropBagSetString(bag, 302, FormatToString("%u.%u.%u", unsigned(v.dwMajorVersion), unsigned(v.dwMinorVersion),
                                              unsigned(v.dwBuildNumber)));
    PropBagSetString(bag, 304, FormatToString("NT %u.%u", unsigned(v.dwMajorVersion), unsigned(v.dwMinorVersion)));
  }
  NString build = RegGetString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentBuild", 0);
  SetStringIfNotEmpty(bag, 303, StringData(&build));
  u32 ubr = 0;
  if (RegGetDword(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"UBR", &ubr)) {
    PropBagSetU32(bag, 2102, ubr);
    // Joins build and update revision, so "22631" and 3007 become "22631.3007". Without a build
    // text only the bare revision in 2102 is stored.
    if (StringLength(&build) > 0) PropBagSetString(bag, 305, FormatToString("%s.%u", StringData(&build), unsigned(ubr)));
  }
  StringRelease(&build);
}

void SetLocaleFields(NPropBag* bag) {
  wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
  NString text = GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) > 0
                     ? WideToString(reinterpret_cast<const wchar16*>(locale))
                     : StringNull();
  SetStringIfNotEmpty(bag, 2110, StringData(&text));
  NString language = StringNull(), region = StringNull();
  SplitLocale(StringData(&text), &language, &region);
  SetStringTaken(bag, 308, language);
  SetStringTaken(bag, 309, region);
  StringRelease(&text);
  TIME_ZONE_INFORMATION tz = {};
  DWORD zone = GetTimeZoneInformation(&tz);
  // The locale fields are already stored by now, so a failure here costs only 310 and 311.
  if (zone == TIME_ZONE_ID_INVALID) return;
  bool daylight = zone == TIME_ZONE_ID_DAYLIGHT;
  SetStringTaken(bag, 310, WideToString(reinterpret_cast<const wchar16*>(daylight ? tz.DaylightName : tz.StandardName)));
  // Windows defines UTC = local time + bias in minutes; the factor -60 turns that into seconds
  // east of UTC. Central European summer time has Bias -60 and DaylightBias -60, so -120 * -60
  // gives 7200.
  PropBagSetI32(bag, 311, (tz.Bias + (daylight ? tz.DaylightBias : tz.StandardBias)) * -60);
}

void SetSessionFields(NPropBag* bag, bool shareable) {
  NString host = ComputerName(ComputerNameDnsHostname);
  SetIdentifierField(bag, 313, StringData(&host), shareable);
  StringRelease(&host);
  wchar_t user[512] = {};
  DWORD n = 512;
  NString userName = GetUserNameW(user, &n) ? WideToString(reinterpret_cast<const wchar16*>(user)) : StringNull();
  SetIdentifierField(bag, 314, StringData(&userName), shareable);
  StringRelease(&userName);
  NString domain = ComputerName(ComputerNameDnsDomain);
  SetIdentifierField(bag, 2106, StringData(&domain), shareable);
  StringRelease(&domain);
  wchar_t root[MAX_PATH + 1] = {};
  UINT r = GetSystemWindowsDirectoryW(root, MAX_PATH + 1);
  // On success r is the length without the terminator; 0 means failure, and a larger value is the
  // size the buffer would have needed.
  if (r > 0 && r <= MAX_PATH) SetStringTaken(bag, 2109, WideToString(reinterpret_cast<const wchar16*>(root)));
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) {
      PropBagSetBool(bag, 2107, elevation.TokenIsElevated != 0);
    }
    CloseHandle(token);
  }
  // SM_CLEANBOOT is 0 after a normal start and nonzero in safe mode, with or without networking.
  PropBagSetBool(bag, 2108, GetSystemMetrics(SM_CLEANBOOT) != 0);
}


}  // namespace

void CollectHardware(NPropBag* bag, bool shareable) {
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  PropBagSetCStr(bag, 203, ProfileArchName(info.wProcessorArchitecture));
  PropBagSetU32(bag, 205, info.dwNumberOfProcessors);
  PropBagSetU32(bag, 214, info.dwPageSize);
  PropBagSetCStr(bag, 215, "little");
  SetStringTaken(bag, 202, RegGetString(HKEY_LOCAL_MACHINE, kProcessorKey, L"ProcessorNameString", 0));
  u32 mhz = 0;
  // Widened before the multiplication: 4300 MHz is 4300000000 Hz, already above the 32-bit limit
  // of 4294967295.
  if (RegGetDword(HKEY_LOCAL_MACHINE, kProcessorKey, L"~MHz", &mhz)) PropBagSetU64(bag, 211, u64(mhz) * 1000000);
  NProcessorTotals totals = {};
  if (ReadProcessorTotals(&totals)) {
    // A total of 0 means that no such record was found, so the field is left out rather than
    // reported as zero.
    if (totals.cores) PropBagSetU32(bag, 204, totals.cores);
    if (totals.numaNodes) PropBagSetU32(bag, 2010, totals.numaNodes);
    if (totals.l1Bytes) PropBagSetU64(bag, 2009, totals.l1Bytes);
    if (totals.l2Bytes) PropBagSetU64(bag, 212, totals.l2Bytes);
    if (totals.l3Bytes) PropBagSetU64(bag, 213, totals.l3Bytes);
  }
  MEMORYSTATUSEX m = {};
  // GlobalMemoryStatusEx fails unless dwLength holds the structure's size.
  m.dwLength = sizeof m;
  if (GlobalMemoryStatusEx(&m)) PropBagSetU64(bag, 208, m.ullTotalPhys);
  SetSmbiosFields(bag, shareable);
  // KEY_WOW64_64KEY selects the 64-bit registry view; a 32-bit process would otherwise be
  // redirected to another key.
  NString guid = RegGetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", KEY_WOW64_64KEY);
  SetIdentifierField(bag, 2008, StringData(&guid), shareable);
  StringRelease(&guid);
  PropBagSetBool(bag, 2011, Hypervisor());
}

void CollectOs(NPropBag* bag, bool shareable) {
  SetVersionFields(bag);
  u64 uptime = GetTickCount64() / 1000;
  PropBagSetU64(bag, 307, uptime);
  i64 now = NowUnixSeconds();
  // The start time is the current time minus the uptime. Both are whole seconds, so two runs may
  // differ by a second. It is skipped when the clock gives no positive time.
  if (now > 0) PropBagSetI64(bag, 306, now - i64(uptime));
  u32 installed = 0;
  if (RegGetDword(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"InstallDate", &installed)) PropBagSetI64(bag, 2103, installed);
  SetLocaleFields(bag);
  SetSessionFields(bag, shareable);
}

// Each row has its own bit in the first column, so sections can be chosen independently. The 0x8
// row has no collector, so code that walks the table must test the pointer before calling it.
const NProfileSection ProfileSections[] = {
    {0x2, 2, CollectHardware},      {0x4, 3, CollectOs},          {0x8, 4, nullptr},
    {0x10, 5, CollectMemory},       {0x20, 6, CollectStorage},    {0x40, 7, CollectPower},
    {0x80, 8, CollectNetwork},      {0x100, 9, CollectDisplay},   {0x200, 10, CollectGpu},
    {0x400, 11, CollectProcesses},  {0x800, 12, CollectSecurity}, {0x1000, 13, CollectThermal},
    {0x10000, 20, CollectServices}, {0x20000, 21, CollectSoftware}, {0x40000, 23, CollectStartup},
};
const i32 kProfileSectionCount = i32(sizeof ProfileSections / sizeof ProfileSections[0]);

const NProfileClock* RealProfileClock() { return &kRealProfileClock; }

NPropBag* CollectSysProfile(u32 mask, bool shareable) {
  return CollectSysProfileWith(ProfileSections, kProfileSectionCount, RealProfileClock(), mask, shareable);
}

// zp.sysProfile's backend, on a pool thread: every section, shareable unless full; the text form goes to
// the clipboard and is answered with it.
void WinAppPlatform::CollectSystemProfile(NString* out, bool full, bool text) {
  // Drops the caller's old text first, since the assignments below overwrite out without releasing
  // it. When no profile can be made, out stays released.
  StringRelease(out);
  NPropBag* profile = CollectSysProfile(kProfileAllSections, !full);
  if (!profile) return;
  if (!text) {
    *out = SysProfileToJson(profile);
    PropBagRelease(profile);
    return;
  }
  NString t = SysProfileToText(profile);
  PropBagRelease(profile);
  // Empty text never reaches the clipboard and counts as not copied. The reply carries the text in
  // both cases, so the page can still show it when copying failed.
  bool copied = StringLength(&t) > 0 && CopyTextToClipboard(StringData(&t));
  NString escaped = EscapeJsonText(StringData(&t));
  *out = StringFromCStr(copied ? "{\"copied\":true,\"text\":\"" : "{\"copied\":false,\"text\":\"");
  StringAppend(out, &escaped);
  StringAppendCStr(out, "\"}");
  StringRelease(&escaped);
  StringRelease(&t);
}
