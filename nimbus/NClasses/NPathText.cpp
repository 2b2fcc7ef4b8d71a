/*
 * Turns absolute path text into the long form, takes that form apart again, and trims and compares
 * path texts. PathTextLongForm sends what follows the drive or the leading separators through
 * AppendSegments, where FileAtNameValid judges each name, and then measures the whole with
 * PathTextUtf16Units. PathTextSplitVolume separates the root from the rest, which PathTextSplit
 * can cut into names. Trimming and volume splitting release what their outputs held, while
 * PathTextSplit overwrites its slots without releasing them.
 */
#include "NPathText.h"

#include <string.h>

#include "NFileAt.h"
#include "NUtfConvert.h"

namespace {
inline bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Appends "\" and each segment of text[0, n) to out; false when one is no plain name (an empty one, from
// a doubled separator, included).
bool AppendSegments(const char* text, i32 n, NString* out) {
  // "a/b" appends "\a\b". On false the segments before the bad one are already in out, so the
  // caller must discard it.
  i32 at = 0;
  while (at < n) {
    i32 end = at;
    while (end < n && !PathTextIsSeparator(text[end])) ++end;
    NString segment = StringFromData(text + at, end - at);
    bool plain = FileAtNameValid(StringData(&segment));
    if (plain) {
      StringAppendChar(out, '\\');
      StringAppend(out, &segment);
    }
    StringRelease(&segment);
    if (!plain) return false;
    at = end + 1;
  }
  return true;
}
}  // namespace

i64 PathTextUtf16Units(const char* text) {
  if (!text) return -1;
  i64 units = 0;
  i32 n = static_cast<i32>(strlen(text));
  for (i32 i = 0; i < n;) {
    u32 cp = 0;
    i32 used = Utf8DecodeChar(text + i, n - i, &cp);
    if (used <= 0) return -1;
    // The decoder answers ill-formed bytes with U+FFFD; only its own three-byte encoding is real text.
    // Ill-formed bytes would reach the system as U+FFFD and name another entry than the text says.
    if (cp == 0xFFFD && (used != 3 || static_cast<u8>(text[i]) != 0xEF)) return -1;
    // Code points from U+10000 up need a surrogate pair: "a" followed by U+1F600 counts as 3.
    units += cp >= 0x10000 ? 2 : 1;
    i += used;
  }
  return units;
}

// The limit counts characters and does not look for a drive: "C:\a\" gives 4, "C:\" stays at 3,
// and "a\" keeps its separator too.
i32 PathTextTrimmedLength(const char* path) {
  i32 n = path ? static_cast<i32>(strlen(path)) : 0;
  while (n > 3 && PathTextIsSeparator(path[n - 1])) --n;
  return n;
}

bool PathTextTrim(const char* path, NString* out) {
  i32 n = PathTextTrimmedLength(path);
  // path must not be out's own text, which is gone before the copy is made; PathTextTrimIn serves
  // that case.
  StringRelease(out);
  *out = n > 0 ? StringFromData(path, n) : StringNull();
  return n > 0;
}

void PathTextTrimIn(NString* path) {
  i32 n = PathTextTrimmedLength(StringData(path));
  if (n == StringLength(path)) return;
  NString cut = StringLeft(path, n);
  StringRelease(path);
  *path = cut;
}

NString PathTextLongForm(const char* path) {
  if (!path) return StringNull();
  const char* p = path;
  // The tests run left to right and stop at the terminator, so a short text is not read past its
  // end.
  bool prefixed = PathTextIsSeparator(p[0]) && PathTextIsSeparator(p[1]) && p[2] == '?' && PathTextIsSeparator(p[3]);
  if (prefixed) p += 4;  // already long: what follows is judged like any drive path
  NString out = StringNull();
  const char* rest = nullptr;
  // "c:/a/b/" becomes "\\?\c:\a\b"; the case of the drive letter is kept.
  if (IsLetter(p[0]) && p[1] == ':' && PathTextIsSeparator(p[2])) {
    out = StringFromCStr("\\\\?\\");
    StringAppendData(&out, p, 2);
    rest = p + 3;
  } else if (!prefixed && PathTextIsSeparator(p[0]) && PathTextIsSeparator(p[1]) && p[2] && p[2] != '?' &&
             p[2] != '.' && !PathTextIsSeparator(p[2])) {
    // No separator after UNC, because AppendSegments puts one before each segment: "//srv/share/x"
    // becomes "\\?\UNC\srv\share\x".
    out = StringFromCStr("\\\\?\\UNC");
    rest = p + 2;
  } else {
    // Relative paths, "X:" without a separator, device paths such as "\\.\" and UNC paths already
    // in long form end here.
    return StringNull();
  }
  i32 n = static_cast<i32>(strlen(rest));
  while (n > 0 && PathTextIsSeparator(rest[n - 1])) --n;
  bool ok = AppendSegments(rest, n, &out);
  if (ok && n == 0) StringAppendChar(&out, '\\');  // a drive root keeps its separator
  i64 units = ok ? PathTextUtf16Units(StringData(&out)) : -1;
  // The prefix counts towards the limit: a long form of 32766 units passes, one of 32767 comes
  // back empty.
  if (units < 0 || units >= kPathTextMaxUnits) StringRelease(&out);
  return out;
}

bool PathTextSplitVolume(const char* longForm, NString* root, NString* rest) {
  // Both outputs are emptied first, so they are empty on false, and longForm must not be the text
  // of either. "\\?\C:\a\b" gives the root "\\?\C:\" and the rest "a\b".
  StringRelease(root);
  StringRelease(rest);
  if (!longForm || strncmp(longForm, "\\\\?\\", 4) != 0) return false;
  const char* p = longForm + 4;
  const char* after = nullptr;
  if (IsLetter(p[0]) && p[1] == ':' && p[2] == '\\') {
    after = p + 3;
  } else if (strncmp(p, "UNC\\", 4) == 0) {
    // \\?\UNC\server\share\ : the share is the root.
    const char* server = p + 4;
    const char* share = strchr(server, '\\');
    if (!share || share == server || !share[1] || share[1] == '\\') return false;
    const char* end = strchr(share + 1, '\\');
    // A share with nothing behind it gets the missing separator, so that every root ends in one;
    // rest stays empty.
    if (!end) {
      *root = StringFromCStr(longForm);
      StringAppendChar(root, '\\');
      return true;
    }
    after = end + 1;
  } else {
    return false;
  }
  *root = StringFromData(longForm, static_cast<i32>(after - longForm));
  *rest = StringFromCStr(after);
  return true;
}

i32 PathTextSplit(const char* relative, NString* out, i32 max) {
  if (!relative || !*relative) return -1;
  i32 count = 0;
  const char* p = relative;
  for (;;) {
    const char* end = p;
    while (*end && !PathTextIsSeparator(*end)) ++end;
    NString segment = count < max ? StringFromData(p, static_cast<i32>(end - p)) : StringNull();
    // A full array fails only when another segment follows: "a\b" gives 2 with max 2 and -1 with
    // max 1. On failure every stored segment is released, so the caller owns strings in out only
    // after a positive count.
    if (count == max || !FileAtNameValid(StringData(&segment))) {
      StringRelease(&segment);
      for (i32 i = 0; i < count; ++i) StringRelease(&out[i]);
      return -1;
    }
    out[count++] = segment;
    if (!*end) return count;
    p = end + 1;
  }
}

bool PathTextSame(const char* a, const char* b) {
  if (!a || !b || !*a || !*b) return false;
  for (; *a && *b; ++a, ++b)
    if (PathTextFold(*a) != PathTextFold(*b)) return false;
  // Both must end together: "C:/A" matches "c:\a", but "C:\a" does not match "C:\a\", so trailing
  // separators have to be cut beforehand.
  return *a == 0 && *b == 0;
}
