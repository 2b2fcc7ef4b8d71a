/*
 * Turns UTF-8 paths into UTF-16 ones for Win32 calls. Utf8ToLongPath converts into the record's
 * inline units first, and the plan from LongPathPlanFor decides whether they stay as written or
 * FullPathInto builds a prefixed heap copy. ToLongPathW resolves the path in a temporary buffer
 * and falls back to the hand normaliser when the system call fails.
 */
#include <windows.h>
#include <string.h>

#include "NLongPath.h"
#include "NMemory.h"
#include "NUtfConvert.h"

static wchar_t* W(wchar16* p) { return reinterpret_cast<wchar_t*>(p); }
static const wchar_t* W(const wchar16* p) { return reinterpret_cast<const wchar_t*>(p); }

// Writes the prefixed full path of source into a new heap buffer of the record.
static bool FullPathInto(const wchar16* source, NLongPath* out) {
  DWORD size = GetFullPathNameW(W(source), 0, nullptr, nullptr);
  if (size == 0) return false;
  // size already counts the terminator. Of the 16 spare units, 8 form the gap in front of the text
  // that LongPathPrefixInPlace fills; the others leave room for appending.
  wchar16* buffer = static_cast<wchar16*>(MemAlloc((static_cast<u64>(size) + 16) * 2));
  if (!buffer) return false;
  DWORD got = GetFullPathNameW(W(source), size, W(buffer + 8), nullptr);
  // Success returns the length without the terminator, so got is below size. A larger value means
  // the result outgrew the first measurement, for instance because the current folder changed in
  // between.
  if (got == 0 || got >= size) {
    MemFree(buffer);
    return false;
  }
  out->length = LongPathPrefixInPlace(buffer, static_cast<i32>(got));
  out->heap = buffer;
  return true;
}

bool Utf8ToLongPath(const char* path, NLongPath* out) {
  out->heap = nullptr;
  out->length = 0;
  out->inlineUnits[0] = 0;
  if (!path) return false;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, W(out->inlineUnits), kLongPathInlineUnits);
  if (n > 0) {
    i32 length = n - 1;
    NLongPathPlan plan = LongPathPlanFor(out->inlineUnits, length);
    if (plan == kLongPathKeepIfCwdFits) {
      DWORD cwdWithTerminator = GetCurrentDirectoryW(0, nullptr);
      // The size call counts the terminator, hence the minus 1. With length 100, a folder of 143
      // units gives 245 and fits; 144 gives 246 and does not.
      if (cwdWithTerminator > 0 && LongPathRelativeFits(length, static_cast<i32>(cwdWithTerminator) - 1)) {
        plan = kLongPathKeep;
      }
    }
    if (plan == kLongPathKeep) {
      out->length = length;
      return true;
    }
    return FullPathInto(out->inlineUnits, out);
  }
  // Only a full inline buffer leads to the heap route; invalid UTF-8 ends here.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  // 1024 units or more: such a path never stays as written.
  int need = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (need <= 0) return false;
  wchar16* converted = static_cast<wchar16*>(MemAlloc(static_cast<u64>(need) * 2));
  if (!converted) return false;
  bool ok = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, W(converted), need) == need &&
            FullPathInto(converted, out);
  MemFree(converted);
  return ok;
}

wchar16* ToLongPathW(const char* path) {
  if (!path || !*path) return nullptr;
  size_t bytes = strlen(path);
  if (bytes > 0x7FFFFFFE) return nullptr;
  NWString wide = Utf8ToUtf16(path, static_cast<i32>(bytes));
  const wchar16* w = WStringData(&wide);
  i32 length = WStringLength(&wide);
  wchar16* result = nullptr;
  if (length == 0) {
    // Conversion failed (memory); nothing to convert.
  } else if (LongPathIsDeviceForm(w, length)) {
    result = LongPathSlashesTurned(w, length);
  } else {
    DWORD size = GetFullPathNameW(W(w), 0, nullptr, nullptr);
    wchar16* full = size ? static_cast<wchar16*>(MemAlloc(static_cast<u64>(size) * 2)) : nullptr;
    DWORD got = full ? GetFullPathNameW(W(w), size, W(full), nullptr) : 0;
    // got is 0 when sizing, allocation or the call itself failed, so all three end in the
    // fallback.
    if (got > 0 && got < size) {
      i32 n = static_cast<i32>(got);
      // The full path can itself be a device path, as "NUL" becomes "\\.\NUL", and must not get a
      // second prefix.
      result = LongPathIsDeviceForm(full, n) ? LongPathSlashesTurned(full, n) : LongPathWithPrefix(full, n);
    } else {
      wchar16* normal = static_cast<wchar16*>(MemAlloc((static_cast<u64>(length) + 2) * 2));
      if (normal) {
        i32 n = LongPathNormalizeByHand(w, length, normal);
        result = LongPathWithPrefix(normal, n);
        MemFree(normal);
      }
    }
    MemFree(full);
  }
  WStringRelease(&wide);
  return result;
}
