/*
 * Gathers a system profile into nested property bags and renders it as JSON or as text lines.
 * CollectSysProfileWith takes a table of sections and a bit mask, lets the collector of each
 * selected row fill a bag, and attaches that bag to the top one under the row's tag. Fields are
 * stored under numeric tags, and the two name tables turn them into words only when the bag is
 * written out. CPU usage needs two readings of the system times, so the first is taken before any
 * section is collected. The shareable flag is passed to the collectors, and SetIdentifierField
 * replaces identifying values with a short digest when it is set.
 */
#include "SysProfile.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NSha256.h"

// Maps tags to output names. One name may serve several tags, such as "name" for 301, 611 and 811,
// so code must address fields by tag and not by name.
const NTagName ProfileTagNames[] = {
    {1, "meta"}, {2, "hardware"}, {3, "os"}, {4, "cpu"}, {5, "memory"}, {6, "storage"}, {7, "power"},
    {8, "network"}, {9, "display"}, {10, "gpu"}, {11, "process"}, {12, "security"}, {13, "thermal"},
    {101, "schema"}, {102, "collected_at"}, {103, "cost_ms"}, {104, "privacy"}, {105, "sections"},
    {201, "model_id"}, {202, "chip"}, {203, "arch"}, {204, "cpu_physical"}, {205, "cpu_logical"},
    {206, "perf_cores"}, {207, "eff_cores"}, {208, "memory_bytes"}, {209, "serial"}, {210, "hw_uuid"},
    {211, "cpu_hz"}, {212, "l2_bytes"}, {213, "l3_bytes"}, {214, "page_size"}, {215, "byte_order"},
    {301, "name"}, {302, "version"}, {303, "build"}, {304, "kernel"}, {305, "kernel_release"},
    {306, "boot_time"}, {307, "uptime_sec"}, {308, "language"}, {309, "region"}, {310, "timezone"},
    {311, "tz_offset_sec"}, {312, "rosetta"}, {313, "hostname"}, {314, "user"}, {315, "max_proc"},
    {316, "max_files"},
    {401, "usage_pct"}, {402, "load1"}, {403, "load5"}, {404, "load15"}, {405, "cores"}, {406, "per_core_pct"},
    {501, "total"}, {502, "used"}, {503, "wired"}, {504, "compressed"}, {505, "cached"}, {506, "free"},
    {507, "used_pct"}, {508, "swap_used"}, {509, "swap_total"},
    {601, "volumes"}, {602, "count"}, {611, "name"}, {612, "mount"}, {613, "fs"}, {614, "total"}, {615, "free"},
    {616, "used_pct"}, {617, "read_only"}, {618, "removable"}, {619, "ejectable"}, {620, "local"},
    {621, "internal"}, {622, "browsable"},
    {701, "battery_present"}, {702, "ac_power"}, {703, "charging"}, {704, "percent"}, {705, "cycles"},
    {706, "health_pct"}, {707, "minutes_left"},
    {801, "interfaces"}, {802, "count"}, {803, "rx_total"}, {804, "tx_total"}, {805, "rx_bps"}, {806, "tx_bps"},
    {811, "name"}, {812, "mac"}, {813, "ipv4"}, {814, "ipv6"}, {815, "up"}, {816, "loopback"}, {817, "type"},
    {901, "screens"}, {902, "count"}, {906, "name"}, {907, "width"}, {908, "height"}, {909, "scale"},
    {910, "refresh_hz"}, {911, "is_main"}, {912, "bit_depth"},
    {1001, "devices"}, {1002, "count"}, {1006, "name"}, {1007, "vram_bytes"}, {1008, "unified_memory"},
    {1009, "low_power"}, {1010, "removable"},
    {1101, "top"}, {1102, "count"}, {1106, "pid"}, {1107, "name"}, {1108, "cpu_pct"}, {1109, "mem_bytes"},
    {1201, "sip"}, {1202, "gatekeeper"}, {1203, "filevault"}, {1204, "sandboxed"}, {1205, "debugger_attached"},
    {1206, "secure_boot"},
    {1301, "thermal_state"}, {1302, "low_power_mode"},
};
const i32 kProfileTagNameCount = i32(sizeof ProfileTagNames / sizeof ProfileTagNames[0]);

// Second table, used together with the first by both writers. Its tags do not overlap those of
// ProfileTagNames, and a new entry must keep it that way or one tag would have two names.
const NTagName ProfileTagNamesWin[] = {
    {20, "services"}, {21, "software"}, {22, "updates"}, {23, "startup"}, {24, "drivers"},
    {2001, "manufacturer"}, {2002, "product"}, {2003, "bios_vendor"}, {2004, "bios_version"},
    {2005, "bios_date"}, {2006, "board"}, {2007, "chassis"}, {2008, "machine_guid"}, {2009, "l1_cache"},
    {2010, "numa_nodes"}, {2011, "hypervisor"},
    {2101, "edition"}, {2102, "update_build_revision"}, {2103, "install_date"}, {2104, "display_version"},
    {2105, "product_type"}, {2106, "domain"}, {2107, "elevated"}, {2108, "safe_mode"}, {2109, "system_root"},
    {2110, "locale"},
    {2201, "commit_total"}, {2202, "commit_limit"}, {2203, "commit_peak"}, {2204, "pagefile_bytes"},
    {2205, "kernel_paged"}, {2206, "kernel_nonpaged"}, {2207, "handle_count"}, {2208, "thread_count"},
    {2209, "process_count"},
    {2301, "label"}, {2302, "volume_serial"}, {2303, "drive_type"}, {2304, "bitlocker"},
    {2401, "uac"}, {2402, "defender_realtime"}, {2403, "defender_signature_age_days"}, {2404, "firewall_domain"},
    {2405, "firewall_private"}, {2406, "firewall_public"}, {2407, "tpm"}, {2408, "vbs"}, {2409, "dep"},
    {2410, "antivirus"},
    {2501, "name"}, {2502, "display_name"}, {2503, "state"}, {2504, "start_type"}, {2505, "pid"},
    {2510, "count"}, {2511, "running"}, {2512, "list"},
    {2601, "name"}, {2602, "version"}, {2603, "publisher"}, {2604, "install_date"}, {2605, "size_kb"},
    {2610, "count"}, {2611, "list"},
    {2701, "kb"}, {2702, "installed_on"}, {2710, "count"}, {2711, "list"},
    {2801, "name"}, {2802, "command"}, {2803, "scope"}, {2804, "enabled"}, {2810, "count"}, {2811, "list"},
};
const i32 kProfileTagNameWinCount = i32(sizeof ProfileTagNamesWin / sizeof ProfileTagNamesWin[0]);

namespace {

const NTagNames kProfileNames = {ProfileTagNames, kProfileTagNameCount, ProfileTagNamesWin, kProfileTagNameWinCount};
const char kDigestSalt[] = "QrxSysAnonHash/k4|";

// Built-in collector for rows without a collect function. It takes the second reading and compares
// it with first; if that reading fails, the section stays empty, without even the core count.
void CollectCpu(NPropBag* bag, const NProfileClock* clock, bool sampled, const u64* first) {
  u64 second[3] = {};
  if (!clock->systemTimes(&second[0], &second[1], &second[2])) return;
  double percent = 0;
  // With no usable first reading, or no measurable difference, usage_pct is left out rather than
  // reported as 0.
  if (sampled && CpuUsagePercent(first, second, &percent)) PropBagSetDouble(bag, 401, percent);
  PropBagSetU32(bag, 405, clock->processorCount());
}

// Runs after the sections, so that cost_ms covers their collection and the sampling pause.
void AddMeta(NPropBag* top, u64 started, u32 mask, bool shareable) {
  NPropBag* meta = PropBagCreate(kProfileBagHint);
  if (!meta) return;
  PropBagSetCStr(meta, 101, "nimbus.sysprofile/1");
  PropBagSetI64(meta, 102, NowUnixSeconds());
  PropBagSetI64(meta, 103, i64(NowMonotonicMs() - started));
  PropBagSetCStr(meta, 104, shareable ? "shareable" : "full");
  PropBagSetU32(meta, 105, mask);
  PropBagSetBag(top, 1, meta);
  PropBagRelease(meta);
}

}  // namespace

// Both arrays hold idle, kernel and user time in that order, and kernel time includes idle time.
// Differences of idle 600, kernel 700 and user 300 give a total of 1000 and (1000 - 600) * 100 /
// 1000 = 40 percent.
bool CpuUsagePercent(const u64* first, const u64* second, double* percent) {
  u64 idle = second[0] - first[0], kernel = second[1] - first[1], user = second[2] - first[2];
  u64 total = kernel + user;
  // Rejects identical readings, which would divide by zero, and idle time above kernel time, which
  // contradicts the counters' meaning. *percent is left untouched in both cases.
  if (total == 0 || kernel < idle) return false;
  double p = double(total - idle) * 100.0 / double(total);
  *percent = p < 0 ? 0 : p > 100 ? 100 : p;
  return true;
}

// Returns a bag the caller must release, or null if the top bag cannot be created. A section whose
// bag cannot be created is skipped and the rest are still collected.
NPropBag* CollectSysProfileWith(const NProfileSection* rows, i32 count, const NProfileClock* clock, u32 mask,
                                bool shareable) {
  u64 started = NowMonotonicMs();
  NPropBag* top = PropBagCreate(kProfileBagHint);
  if (!top) return nullptr;
  u64 first[3] = {};
  bool sampled = false;
  // Bit 0x8 asks for the first CPU reading and costs a 150 ms pause, so profiles without it return
  // sooner. The second reading is taken when the CPU row is reached, so the time spent on earlier
  // rows also counts towards the measured interval.
  if (mask & 0x8) {
    sampled = clock->systemTimes(&first[0], &first[1], &first[2]);
    clock->sleepMs(150);
  }
  for (i32 i = 0; i < count; ++i) {
    if (!(mask & rows[i].mask)) continue;
    NPropBag* section = PropBagCreate(kProfileBagHint);
    if (!section) continue;
    if (rows[i].collect) rows[i].collect(section, shareable);
    else CollectCpu(section, clock, sampled, first);
    PropBagSetBag(top, rows[i].tag, section);
    PropBagRelease(section);
  }
  if (mask & 0x1) AddMeta(top, started, mask, shareable);
  return top;
}

// A null bag gives "{}", so the result still parses as JSON; the text form below gives an empty
// string instead.
NString SysProfileToJson(const NPropBag* bag) {
  NString out = StringNull();
  if (!bag) {
    StringAssignCStr(&out, "{}");
    return out;
  }
  WriteJsonObject(&out, bag, 0, false, &kProfileNames);
  return out;
}

NString SysProfileToText(const NPropBag* bag) {
  NString out = StringNull();
  if (bag) WriteTextLines(&out, bag, nullptr, 0, &kProfileNames);
  return out;
}

// Stores the value as it is in a full profile. In a shareable one it stores "h:" and 12 hex
// digits, the first 6 bytes of the SHA-256 of salt and value. The salt is fixed, so equal values
// give equal digests in different profiles; changing it would break such comparisons. A null or
// empty value leaves the field out.
void SetIdentifierField(NPropBag* bag, u32 tag, const char* value, bool shareable) {
  if (!value || !*value) return;
  if (!shareable) {
    PropBagSetCStr(bag, tag, value);
    return;
  }
  NString text = StringFromCStr(kDigestSalt);
  StringAppendCStr(&text, value);
  u8 digest[32];
  Sha256Digest(StringData(&text), StringLength(&text), digest);
  StringRelease(&text);
  PropBagSetString(bag, tag, FormatToString("h:%02x%02x%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3],
                                            digest[4], digest[5]));
}

void SetStringIfNotEmpty(NPropBag* bag, u32 tag, const char* value) {
  if (value && *value) PropBagSetCStr(bag, tag, value);
}

// Output is cut to 511 characters, since vsnprintf keeps the last byte of the buffer for the
// terminator. A formatting error gives a null string.
NString FormatToString(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return StringNull();
  return StringFromCStr(buffer);
}
