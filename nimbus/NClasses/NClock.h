// Clocks and time helpers: monotonic time, wall-clock time, the log's time stamp and UTC calendar dates.
#pragma once
#include "NTypes.h"

u64 MonotonicNs();
u64 MonotonicMs();
u64 NowMonotonicMs();
i64 UnixTimeSec();
i64 NowUnixSeconds();
u64 NowFileTime();  // 100 ns units since 1601-01-01 UTC

// The FILETIME count (100 ns units since 1601-01-01 UTC) of the Unix epoch.
constexpr u64 kFileTimeUnixEpoch = 116444736000000000ull;
// Unix seconds of a FILETIME count; 0 for a count at or before the Unix epoch.
i64 FileTimeToUnixSeconds(i64 fileTime);

// A UTC calendar time. The fields are stored in the order year, month, day, hour, second, minute;
// always read them by name.
struct NCivilTime {
  i32 year;
  i32 month;  // 1..12
  i32 day;    // 1..31
  i32 hour;
  i32 second;
  i32 minute;
};

void UnixToCivil(u64 seconds, NCivilTime* out);  // nothing for a null record
// The inverse for the proleptic Gregorian calendar; fields out of range carry into the next ones (month 13
// is January of the next year, day 0 the last day of the month before). 0 for a null record.
i64 CivilToUnix(const NCivilTime* t);

// Local time as "HH:MM:SS.mmm" (12 characters and a NUL); 0 for a null buffer or size < 13.
i32 FormatLogTime(char* buffer, i32 size);
