// Long forms of paths ("\\?\C:\..." and "\\?\UNC\server\share\..."), which lift the classic limit of
// 260 characters. Two converters serve two families of callers:
//   Utf8ToLongPath  the POSIX-like file functions: strict UTF-8, short paths passed as written, the
//                   result in a caller-owned record that keeps most paths on the stack;
//   ToLongPathW     the folder-tree walker: lenient UTF-8, every path prefixed, a heap result.
// The text rules live in NLongPath.cpp (they build and run on any system); the system calls they need
// (current folder, full path) live in NLongPathWin.cpp.
#pragma once
#include "NTypes.h"

constexpr i32 kLongPathInlineUnits = 1024;

// The usable path is heap when it is set, else inlineUnits. There is always room for two more units
// after the text, so a caller may append "\*" in place.
struct NLongPath {
  wchar16* heap;
  i32 length;  // units, without the terminator
  wchar16 inlineUnits[kLongPathInlineUnits];
};

// False for a null path, invalid UTF-8 or a failed system call; the record then holds no heap buffer.
bool Utf8ToLongPath(const char* path, NLongPath* out);
wchar16* LongPathData(NLongPath* p);
void LongPathFree(NLongPath* p);  // frees the heap buffer, if any

// The walker's converter: the result comes from MemAlloc and the caller frees it with MemFree; null on
// failure or for a null or empty path.
wchar16* ToLongPathW(const char* path);

// ---- Text rules ----

// What Utf8ToLongPath does with a converted path before it would ask the system for the full path.
enum NLongPathPlan {
  kLongPathFull = 0,            // needs the full-path step
  kLongPathKeep = 1,            // used as written
  kLongPathKeepIfCwdFits = 2,   // relative: used as written when LongPathRelativeFits
};
NLongPathPlan LongPathPlanFor(const wchar16* path, i32 length);
// A relative path of length units is short enough beside a current folder of cwdLength units.
bool LongPathRelativeFits(i32 length, i32 cwdLength);
// buffer holds a full path of fullLength units (and its terminator) starting at unit 8; rewrites it in
// place into its prefixed form starting at unit 0 and returns the new length. The buffer must have room
// for fullLength + 9 units.
i32 LongPathPrefixInPlace(wchar16* buffer, i32 fullLength);

// Already a device or long path ("\\?\", "\\.\", either slash) needing only its slashes turned.
bool LongPathIsDeviceForm(const wchar16* path, i32 length);
// The fallback when the system cannot make a path absolute: "/" turned into "\", "." dropped, ".."
// removing the previous component but never the root. out needs length + 2 units; returns the length.
i32 LongPathNormalizeByHand(const wchar16* path, i32 length, wchar16* out);
// An absolute path with "\\?\" or "\\?\UNC\" in front and every "/" turned into "\"; MemAlloc'd, null
// when memory runs out.
wchar16* LongPathWithPrefix(const wchar16* path, i32 length);
// Every "/" turned into "\", in a MemAlloc'd copy.
wchar16* LongPathSlashesTurned(const wchar16* path, i32 length);
