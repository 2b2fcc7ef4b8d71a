/*
 * Divides a byte count by 1024 until less than 1024 is left or PB is reached, then prints it with
 * one decimal taken from the last remainder.
 */
#include "SizeText.h"

#include <stdio.h>

void FormatSize(u64 bytes, char* buffer, i32 size) {
  if (!buffer || size < 8) return;
  if (bytes < 1024) {
    snprintf(buffer, static_cast<size_t>(size), "%llu B", static_cast<unsigned long long>(bytes));
    return;
  }
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  u64 n = bytes;
  u64 tenth = 0;
  i32 divisions = 0;
  while (divisions < 5) {
    // For 1536 the remainder 512 gives 5120 / 1024 = 5, hence "1.5 KB"; each further division
    // overwrites the digit.
    tenth = ((n % 1024) * 10) / 1024;
    n /= 1024;
    ++divisions;
    if (n < 1024) break;
  }
  const char* unit = kUnits[divisions - 1];
  if (n < 100) {
    snprintf(buffer, static_cast<size_t>(size), "%llu.%llu %s", static_cast<unsigned long long>(n),
             static_cast<unsigned long long>(tenth), unit);
  } else {
    snprintf(buffer, static_cast<size_t>(size), "%llu %s", static_cast<unsigned long long>(n), unit);
  }
}
