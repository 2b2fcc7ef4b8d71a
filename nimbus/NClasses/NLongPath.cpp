#include "NLongPath.h"

#include <string.h>

#include "NMemory.h"

namespace {

bool IsSeparator(wchar16 c) { return c == u'/' || c == u'\\'; }
bool IsAsciiLetter(wchar16 c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool IsDriveAbsolute(const wchar16* p, i32 n) {
  return n >= 3 && IsAsciiLetter(p[0]) && p[1] == u':' && IsSeparator(p[2]);
}

// Backslashes only: "//?/x" is not a long path to the system and must go through the full-path step.
bool HasStrictDevicePrefix(const wchar16* p, i32 n) {
  return n >= 4 && p[0] == u'\\' && p[1] == u'\\' && (p[2] == u'?' || p[2] == u'.') && p[3] == u'\\';
}

void CopyUnits(wchar16* to, const char16_t* from, i32 n) { memmove(to, from, static_cast<size_t>(n) * 2); }

// The system leaves paths of up to 260 units alone; these limits keep room for what callers append
// (a separator and a wildcard, or a file name of 8.3 size).
constexpr i32 kShortAbsoluteLimit = 245;
constexpr i32 kPrefixedKeepLimit = 1007;
constexpr i32 kRelativeLimit = 246;

}  // namespace

wchar16* LongPathData(NLongPath* p) { return p->heap ? p->heap : p->inlineUnits; }

void LongPathFree(NLongPath* p) {
  MemFree(p->heap);
  p->heap = nullptr;
}

NLongPathPlan LongPathPlanFor(const wchar16* path, i32 length) {
  if (HasStrictDevicePrefix(path, length)) {
    return length <= kPrefixedKeepLimit ? kLongPathKeep : kLongPathFull;
  }
  if (length >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    return length <= kShortAbsoluteLimit ? kLongPathKeep : kLongPathFull;
  }
  // Root-relative ("\dir" or "/dir"): its drive is whatever the current one is, so always resolve it.
  if (length >= 1 && IsSeparator(path[0])) return kLongPathFull;
  if (IsDriveAbsolute(path, length)) return length <= kShortAbsoluteLimit ? kLongPathKeep : kLongPathFull;
  return kLongPathKeepIfCwdFits;
}

bool LongPathRelativeFits(i32 length, i32 cwdLength) {
  return static_cast<i64>(length) + 1 + static_cast<i64>(cwdLength) + 1 < kRelativeLimit;
}

i32 LongPathPrefixInPlace(wchar16* buffer, i32 fullLength) {
  wchar16* full = buffer + 8;
  if (HasStrictDevicePrefix(full, fullLength)) {
    CopyUnits(buffer, full, fullLength + 1);
    return fullLength;
  }
  if (fullLength >= 2 && full[0] == u'\\' && full[1] == u'\\') {
    // "\\server\share" -> "\\?\UNC\server\share": the prefix is exactly as long as the gap, so the
    // text after the two backslashes only moves down by two units.
    CopyUnits(buffer + 8, full + 2, fullLength - 1);
    CopyUnits(buffer, u"\\\\?\\UNC\\", 8);
    return fullLength - 2 + 8;
  }
  CopyUnits(buffer + 4, full, fullLength + 1);
  CopyUnits(buffer, u"\\\\?\\", 4);
  return fullLength + 4;
}

bool LongPathIsDeviceForm(const wchar16* path, i32 length) {
  return length >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == u'?' || path[2] == u'.') &&
         IsSeparator(path[3]);
}

i32 LongPathNormalizeByHand(const wchar16* path, i32 length, wchar16* out) {
  i32 i = 0, o = 0;
  if (IsDriveAbsolute(path, length)) {
    out[o++] = path[0];
    out[o++] = u':';
    out[o++] = u'\\';
    i = 3;
  } else if (length >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // The root of a UNC path is "\\server\share\": ".." must never climb out of the share.
    out[o++] = u'\\';
    out[o++] = u'\\';
    i = 2;
    for (i32 part = 0; part < 2 && i < length; ++part) {
      while (i < length && !IsSeparator(path[i])) out[o++] = path[i++];
      if (i < length) {
        out[o++] = u'\\';
        ++i;
      }
    }
  } else {
    for (; i < length; ++i) out[o++] = path[i] == u'/' ? u'\\' : path[i];
    out[o] = 0;
    return o;
  }
  const i32 rootLength = o;
  while (i < length) {
    while (i < length && IsSeparator(path[i])) ++i;
    i32 start = i;
    while (i < length && !IsSeparator(path[i])) ++i;
    i32 n = i - start;
    if (n == 0 || (n == 1 && path[start] == u'.')) continue;
    if (n == 2 && path[start] == u'.' && path[start + 1] == u'.') {
      i32 cut = o;
      while (cut > rootLength && out[cut - 1] != u'\\') --cut;
      // cut now sits after the separator before the last component (or at the root); drop that
      // separator too unless it belongs to the root.
      o = cut > rootLength ? cut - 1 : rootLength;
      continue;
    }
    if (o > 0 && out[o - 1] != u'\\') out[o++] = u'\\';
    CopyUnits(out + o, path + start, n);
    o += n;
  }
  out[o] = 0;
  return o;
}

wchar16* LongPathWithPrefix(const wchar16* path, i32 length) {
  bool unc = length >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
  const wchar16* prefix = unc ? u"\\\\?\\UNC\\" : u"\\\\?\\";
  i32 prefixLength = unc ? 8 : 4;
  i32 rest = unc ? length - 2 : length;
  wchar16* out = static_cast<wchar16*>(MemAlloc((static_cast<u64>(prefixLength) + rest + 3) * 2));
  if (!out) return nullptr;
  CopyUnits(out, prefix, prefixLength);
  const wchar16* from = unc ? path + 2 : path;
  for (i32 k = 0; k < rest; ++k) out[prefixLength + k] = from[k] == u'/' ? u'\\' : from[k];
  out[prefixLength + rest] = 0;
  return out;
}

wchar16* LongPathSlashesTurned(const wchar16* path, i32 length) {
  wchar16* out = static_cast<wchar16*>(MemAlloc((static_cast<u64>(length) + 3) * 2));
  if (!out) return nullptr;
  for (i32 k = 0; k < length; ++k) out[k] = path[k] == u'/' ? u'\\' : path[k];
  out[length] = 0;
  return out;
}
