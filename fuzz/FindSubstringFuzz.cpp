// FindSubstring against a naive search: the first byte splits the input into needle and haystack.
#include <string.h>

#include "NClasses/NString.h"

static i32 Naive(const u8* h, i32 n, const u8* x, i32 m) {
  for (i32 j = 0; j + m <= n; ++j) {
    if (memcmp(h + j, x, static_cast<size_t>(m)) == 0) return j;
  }
  return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  i32 m = data[0] % 64;
  const u8* rest = data + 1;
  i32 restSize = static_cast<i32>(size - 1);
  if (m > restSize) m = restSize;
  const u8* needle = rest;
  const u8* hay = rest + m;
  i32 n = restSize - m;
  i32 got = FindSubstring(hay, n, needle, m);
  i32 want = m == 0 ? 0 : Naive(hay, n, needle, m);
  if (got != want) __builtin_trap();
  return 0;
}
