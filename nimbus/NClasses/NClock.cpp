/*
 * Reads the monotonic and wall clocks, converts between Unix seconds and calendar fields, and
 * formats the log's time stamp. Both calendar conversions count years from March, which puts the
 * leap day at the end of a year and lets one formula give the month lengths. FormatLogTime keeps
 * state between calls, in the calling thread's record.
 */
#include "NClock.h"

#include <string.h>

#include "NOs.h"
#include "NThreadLocal.h"

// Whole seconds and the remainder are scaled separately. At 10,000,000 ticks a second, 25,000,001
// ticks give 2 s plus 500,000,100 ns. A frequency of 0 yields 0 instead of a division by zero.
u64 MonotonicNs() {
  u64 f = OsPerformanceFrequency();
  if (f == 0) return 0;
  u64 c = OsPerformanceCounter();
  // Split so that the product cannot overflow.
  return (c / f) * 1000000000ull + (c % f) * 1000000000ull / f;
}

u64 MonotonicMs() { return MonotonicNs() / 1000000ull; }
u64 NowMonotonicMs() { return MonotonicMs(); }

i64 UnixTimeSec() { return static_cast<i64>((OsSystemFileTime() - kFileTimeUnixEpoch) / 10000000ull); }
i64 NowUnixSeconds() { return UnixTimeSec(); }
u64 NowFileTime() { return OsSystemFileTime(); }

i64 FileTimeToUnixSeconds(i64 fileTime) {
  u64 t = static_cast<u64>(fileTime);
  // Counts up to the epoch are caught first, as the unsigned subtraction would wrap for them.
  return fileTime <= 0 || t <= kFileTimeUnixEpoch ? 0 : static_cast<i64>((t - kFileTimeUnixEpoch) / 10000000ull);
}

void UnixToCivil(u64 seconds, NCivilTime* out) {
  if (!out) return;
  // Days since 0000-03-01 in the proleptic Gregorian calendar, counted in eras of 400 years.
  u64 days = seconds / 86400 + 719468;
  // For 951782400 seconds days is 730484, which gives era 4, doe 146096, yoe 399, doy 365 and mp
  // 11: day 29, month 2. January and February belong to the March-based year before, so one is
  // added and the year is 2000.
  u64 era = days / 146097;
  u64 doe = days % 146097;
  u64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  u64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  u64 mp = (5 * doy + 2) / 153;
  u64 day = doy - (153 * mp + 2) / 5 + 1;
  u64 month = mp < 10 ? mp + 3 : mp - 9;
  u64 year = yoe + 400 * era + (month <= 2 ? 1 : 0);
  out->year = year > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(year);
  out->month = static_cast<i32>(month);
  out->day = static_cast<i32>(day);
  out->hour = static_cast<i32>((seconds % 86400) / 3600);
  out->minute = static_cast<i32>((seconds % 3600) / 60);
  out->second = static_cast<i32>(seconds % 60);
}

i64 CivilToUnix(const NCivilTime* t) {
  if (!t) return 0;
  // Months from March of year 0, so that the leap day ends a year; floor division keeps years before 0.
  i64 months = static_cast<i64>(t->year) * 12 + (t->month - 1) - 2;
  // Month 13 of 2023 gives 24286 months, so y is 2023 and mp is 10, which is January 2024.
  // Division truncates toward zero, hence the shift by 11 for negative counts.
  i64 y = months >= 0 ? months / 12 : (months - 11) / 12;
  i64 mp = months - y * 12;  // 0 = March .. 11 = February
  i64 era = y >= 0 ? y / 400 : (y - 399) / 400;
  i64 yoe = y - era * 400;
  i64 doy = (153 * mp + 2) / 5 + (t->day - 1);
  i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  i64 days = era * 146097 + doe - 719468;
  return days * 86400 + static_cast<i64>(t->hour) * 3600 + static_cast<i64>(t->minute) * 60 + t->second;
}

static void TwoDigits(char* p, u32 v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

i32 FormatLogTime(char* buffer, i32 size) {
  if (!buffer || size < 13) return 0;
  NLocalTime t;
  OsLocalTime(&t);
  // The "HH:MM:SS." part changes once a second; keep it per thread.
  i64 key = ((((static_cast<i64>(t.year) * 13 + t.month) * 32 + t.day) * 24 + t.hour) * 60 + t.minute) * 60 +
            t.second;
  NThreadLocal* tl = ThreadLocal();
  // The key combines date and time down to the second, so a match means the stored nine characters
  // still hold. Milliseconds are written on each call.
  if (tl->logDateKey != key) {
    char* p = tl->logTimeText;
    TwoDigits(p, t.hour);
    p[2] = ':';
    TwoDigits(p + 3, t.minute);
    p[5] = ':';
    TwoDigits(p + 6, t.second);
    p[8] = '.';
    tl->logDateKey = key;
  }
  memcpy(buffer, tl->logTimeText, 9);
  buffer[9] = static_cast<char>('0' + t.milliseconds / 100 % 10);
  buffer[10] = static_cast<char>('0' + t.milliseconds / 10 % 10);
  buffer[11] = static_cast<char>('0' + t.milliseconds % 10);
  buffer[12] = 0;
  return 12;
}
