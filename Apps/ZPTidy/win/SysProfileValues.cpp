/*
 * Turns raw codes, address bytes and packed records into the texts and totals that the profile
 * stores, without querying the system itself. The code lookups return fixed texts, while the
 * NString functions return new strings that the caller releases. SpanInBuffer is the bounds check
 * behind WideTextInBuffer and the collectors' walks through system buffers.
 */
#include "SysProfileValues.h"

#include <stdint.h>
#include <string.h>

#include "NClasses/NUtfConvert.h"
#include "PathCompare.h"
#include "SysProfile.h"

const char* ProfileArchName(u32 architecture) {
  switch (architecture) {
    case 0: return "x86";
    case 5: return "arm";
    case 9: return "x86_64";
    case 12: return "arm64";
    default: return "unknown";
  }
}

// Windows 11 keeps major version 10 and may still carry the old product name, so the build number
// decides: "Windows 10 Pro" with build 22631 becomes "Windows 11 Pro". Other names come back
// unchanged, and null becomes empty text.
NString WindowsProductName(const char* productName, bool versionOk, u32 major, u32 build) {
  NString name = StringFromCStr(productName ? productName : "");
  if (!versionOk || major != 10 || build < 22000) return name;
  i32 at = StringFind(&name, "Windows 10");
  if (at < 0) return name;
  NString out = StringFromCStr("Windows 11");
  // Skips the ten characters of "Windows 10" and keeps what follows, such as the edition.
  StringAppendCStr(&out, StringData(&name) + at + 10);
  StringRelease(&name);
  return out;
}

// "en-US" gives "en" and "US". Without a dash, or with one at the start, the whole text becomes
// the language and the region is null.
void SplitLocale(const char* locale, NString* language, NString* region) {
  const char* dash = locale ? strchr(locale, '-') : nullptr;
  if (!dash || dash == locale) {
    *language = StringFromCStr(locale ? locale : "");
    *region = StringNull();
    return;
  }
  *language = StringFromData(locale, i32(dash - locale));
  *region = StringFromCStr(dash + 1);
}

const char* NetworkTypeName(u32 ifType) {
  switch (ifType) {
    case 6: return "ethernet";
    case 23: return "ppp";
    case 24: return "loopback";
    case 71: return "wifi";
    case 131: return "tunnel";
    default: return "other";
  }
}

NString MacText(const u8* a, u32 length) {
  // Six bytes are needed; of a longer address only the first six are shown.
  if (!a || length <= 5) return StringNull();
  return FormatToString("%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

NString Ipv4Text(const u8* a) { return FormatToString("%u.%u.%u.%u", a[0], a[1], a[2], a[3]); }

NString Ipv6Text(const u8* a) {
  unsigned g[8];
  // Each group is two bytes, high byte first: 0x20 and 0x01 print as 2001. Runs of zero groups are
  // not shortened.
  for (int i = 0; i < 8; ++i) g[i] = unsigned(a[2 * i]) << 8 | a[2 * i + 1];
  return FormatToString("%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
}

const char* ServiceStateName(u32 state) {
  static const char* const kNames[] = {"stopped", "starting", "stopping", "running", "continuing", "pausing", "paused"};
  // States start at 1, so state 4 reads kNames[3], "running".
  return state >= 1 && state <= 7 ? kNames[state - 1] : "unknown";
}

const char* DepPolicyName(u32 policy) {
  static const char* const kNames[] = {"always-off", "always-on", "opt-in", "opt-out"};
  // Null for an unknown policy lets the caller leave the field out.
  return policy <= 3 ? kNames[policy] : nullptr;
}

const char* DriveTypeName(u32 driveType) {
  switch (driveType) {
    case 2: return "removable";
    case 3: return "fixed";
    case 4: return "network";
    case 5: return "cdrom";
    case 6: return "ramdisk";
    default: return "unknown";
  }
}

void ProcessorRecordTotals(const u8* data, u32 size, NProcessorTotals* totals) {
  memset(totals, 0, sizeof *totals);
  u32 at = 0;
  // at never passes size, because each length is checked against what is left, so the subtraction
  // cannot wrap.
  while (data && size - at >= 8) {
    const u8* r = data + at;
    u32 relationship = u32(r[0]) | u32(r[1]) << 8 | u32(r[2]) << 16 | u32(r[3]) << 24;
    u32 length = u32(r[4]) | u32(r[5]) << 8 | u32(r[6]) << 16 | u32(r[7]) << 24;
    // A length below the 8-byte header would stall the walk or misread the next record; the totals
    // gathered so far are kept.
    if (length < 8 || length > size - at) break;
    if (relationship == 0) ++totals->cores;
    else if (relationship == 1) ++totals->numaNodes;
    else if (relationship == 2 && length >= 16) {
      // CACHE_RELATIONSHIP: level at 8, cache size at 12.
      u64 bytes = u32(r[12]) | u32(r[13]) << 8 | u32(r[14]) << 16 | u32(r[15]) << 24;
      // Level 1 and 2 sizes are summed over all records, while level 3 keeps the largest: two 32
      // KiB level 1 caches count as 64 KiB.
      if (r[8] == 1) totals->l1Bytes += bytes;
      else if (r[8] == 2) totals->l2Bytes += bytes;
      else if (r[8] == 3 && bytes > totals->l3Bytes) totals->l3Bytes = bytes;
    }
    at += length;
  }
}

// Scans all sizes once per pick, with count as the mark for "none found yet". Sizes 5, 0, 9 give
// indexes 2 and 0; zeros are never picked and the lower index wins a tie. picked needs room for
// max entries.
u32 SelectTopProcesses(const u64* sizes, u32 count, u32 max, u32* picked) {
  u32 n = 0;
  while (n < max) {
    u32 best = count;
    for (u32 i = 0; i < count; ++i) {
      bool taken = false;
      for (u32 j = 0; j < n && !taken; ++j) taken = picked[j] == i;
      if (!taken && (best == count || sizes[i] > sizes[best])) best = i;
    }
    if (best == count || sizes[best] == 0) break;
    picked[n++] = best;
  }
  return n;
}

NString ShareableCommand(const char* command, const char* profileFolder) {
  if (!command) return StringNull();
  NString profile = StringNull();
  bool have = profileFolder && PathTextTrim(profileFolder, &profile);
  const char* path = command[0] == '"' ? command + 1 : command;
  i32 n = StringLength(&profile);
  // The length is tested before the comparison, and the folder must end at a boundary, so
  // C:\Users\me does not match C:\Users\meg.
  bool leading = have && n > 0 && i32(strlen(path)) >= n && PathPrefixEqualsNoCase(path, StringData(&profile), n) &&
                 (path[n] == 0 || PathTextIsSeparator(path[n]) || path[n] == '"' || path[n] == ' ');
  StringRelease(&profile);
  if (!leading) return StringFromCStr(command);
  // Keeps an opening quote, if there is one, ahead of the variable.
  NString out = StringFromData(command, i32(path - command));
  StringAppendCStr(&out, "%USERPROFILE%");
  StringAppendCStr(&out, path + n);
  return out;
}

bool SpanInBuffer(const void* p, u64 n, const void* base, u64 size) {
  uintptr_t at = reinterpret_cast<uintptr_t>(p), start = reinterpret_cast<uintptr_t>(base);
  // Compares n with the room left instead of adding it to the address, since that sum could
  // overflow.
  return p && base && at >= start && at - start <= size && n <= size - (at - start);
}

NString WideTextInBuffer(const void* text, const void* base, u64 size) {
  if (!SpanInBuffer(text, 2, base, size)) return StringNull();
  // Text without a closing zero ends with the buffer, and an odd last byte is ignored.
  u64 room = (size - u64(static_cast<const u8*>(text) - static_cast<const u8*>(base))) / 2;
  const u8* p = static_cast<const u8*>(text);
  u64 units = 0;
  while (units < room && (p[2 * units] | p[2 * units + 1]) != 0) ++units;
  return Utf16ToUtf8(reinterpret_cast<const wchar16*>(text), u32(units * 2));
}
