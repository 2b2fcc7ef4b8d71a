// The long-path text rules on paths built from separators, dots, colons and letters: buffers sized
// exactly as documented must be enough, and a normalised rooted path keeps no "." or ".." component.
#include <string.h>

#include <vector>

#include "NClasses/NLongPath.h"
#include "NClasses/NMemory.h"

static bool IsSeparator(wchar16 c) { return c == u'\\' || c == u'/'; }

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > 4096) return 0;
  static const char16_t kAlphabet[] = u"\\/.:?Ca\\";
  i32 n = static_cast<i32>(size);
  std::vector<wchar16> path(size + 1);
  for (size_t i = 0; i < size; ++i) path[i] = kAlphabet[data[i] % 8];
  path[size] = 0;

  LongPathPlanFor(path.data(), n);

  wchar16* normal = static_cast<wchar16*>(MemAlloc((static_cast<u64>(n) + 2) * 2));
  i32 m = LongPathNormalizeByHand(path.data(), n, normal);
  if (m < 0 || m > n + 1 || normal[m] != 0) __builtin_trap();
  for (i32 i = 0; i < m; ++i) {
    if (normal[i] == u'/') __builtin_trap();
  }
  if (n >= 3 && path[0] == u'C' && path[1] == u':' && IsSeparator(path[2])) {
    // A drive-rooted result: every component after "C:\" is a plain name.
    for (i32 i = 2; i < m; ++i) {
      if (normal[i] != u'\\') continue;
      i32 j = i + 1;
      while (j < m && normal[j] != u'\\') ++j;
      i32 len = j - i - 1;
      if (len == 0 && j < m) __builtin_trap();
      if ((len == 1 && normal[i + 1] == u'.') || (len == 2 && normal[i + 1] == u'.' && normal[i + 2] == u'.')) {
        __builtin_trap();
      }
    }
  }
  MemFree(LongPathWithPrefix(normal, m));
  MemFree(normal);
  MemFree(LongPathSlashesTurned(path.data(), n));

  std::vector<wchar16> buffer(static_cast<size_t>(n) + 9);
  memcpy(buffer.data() + 8, path.data(), size * 2);
  buffer[8 + size] = 0;
  i32 k = LongPathPrefixInPlace(buffer.data(), n);
  if (k < n - 2 || k > n + 6 || buffer[static_cast<size_t>(k)] != 0) __builtin_trap();
  return 0;
}
