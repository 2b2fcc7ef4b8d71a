// The system profile (zp.sysProfile): a snapshot of the machine as nested property bags, written as
// JSON or as flat text with the key names of the two tag tables below. Sections are filled by the
// collectors of the section table; in shareable mode identifying values are stored as short digests.
#pragma once
#include "NClasses/NPropBag.h"
#include "NClasses/NPropList.h"
#include "NClasses/NPropWriter.h"

constexpr u32 kProfileAllSections = 0x71FFF;
constexpr i32 kProfileBagHint = 82;
constexpr u32 kProfileListHint = 20;

extern const NTagName ProfileTagNames[];
extern const i32 kProfileTagNameCount;
extern const NTagName ProfileTagNamesWin[];
extern const i32 kProfileTagNameWinCount;

// One row of the section table; collect is null for the built-in CPU load section.
struct NProfileSection {
  u32 mask;
  u32 tag;
  void (*collect)(NPropBag* section, bool shareable);
};

extern const NProfileSection ProfileSections[];  // Windows build only
extern const i32 kProfileSectionCount;

// What the collector needs of the clock and the processor times, behind a table for the tests.
struct NProfileClock {
  bool (*systemTimes)(u64* idle, u64* kernel, u64* user);
  void (*sleepMs)(u32 ms);
  u32 (*processorCount)();
};
const NProfileClock* RealProfileClock();  // Windows build only

// The profile of the sections named in mask; null only when the top bag cannot be created.
NPropBag* CollectSysProfile(u32 mask, bool shareable);  // Windows build only
NPropBag* CollectSysProfileWith(const NProfileSection* rows, i32 count, const NProfileClock* clock, u32 mask,
                                bool shareable);

NString SysProfileToJson(const NPropBag* bag);
NString SysProfileToText(const NPropBag* bag);

// Nothing for an empty value; else the value, or in shareable mode "h:" and 12 hexadecimal digits of its
// SHA-256 digest (the same value always gives the same digest).
void SetIdentifierField(NPropBag* bag, u32 tag, const char* value, bool shareable);
void SetStringIfNotEmpty(NPropBag* bag, u32 tag, const char* value);
// printf into a 512-byte buffer.
NString FormatToString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// CPU load between two samples of (idle, kernel, user); false when it cannot be computed. Kernel time
// includes idle time, as the system reports it.
bool CpuUsagePercent(const u64* first, const u64* second, double* percent);
