// The text rules of absolute paths for everything that reaches files through held folders: the long
// form a path is opened by, its split into plain names, the one comparison that says two path texts
// name the same place, and the one cut of trailing separators. A long form is not normalised by the
// system, so a segment it holds is looked up as written: every segment must be a plain name (no empty,
// "." or ".." segment, no ":" that would name a stream, at most 255 UTF-16 units), and the whole must
// fit below the length the system cuts paths down at. No file system is asked.
#pragma once
#include "NString.h"

// The system cuts longer paths down (modulo 32,768 UTF-16 units under Wine); they are refused.
constexpr i32 kPathTextMaxUnits = 32767;

inline bool PathTextIsSeparator(char c) { return c == '\\' || c == '/'; }
// Path folding: ASCII 'A'..'Z' compare as 'a'..'z' and '/' as '\'; every other byte, those of multi-byte
// UTF-8 characters included, compares unchanged.
inline char PathTextFold(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  return c == '/' ? '\\' : c;
}

// UTF-16 length of UTF-8 text, counting each 4-byte sequence as two units; -1 for null or invalid UTF-8.
i64 PathTextUtf16Units(const char* text);

// Length of path once trailing '\' and '/' are cut while it is longer than three characters (a drive
// root keeps its separator); 0 for null.
i32 PathTextTrimmedLength(const char* path);
// out = path so cut; true when out is not empty. out must hold a string (the null string will do); it is
// replaced.
bool PathTextTrim(const char* path, NString* out);
// The same cut, in place.
void PathTextTrimIn(NString* path);

// "\\?\X:\..." for a drive path ("X:\...", or already "\\?\X:\..."), "\\?\UNC\server\share\..." for
// "\\server\share\...", with "/" turned into "\" and trailing separators cut (a drive root keeps its
// one). Empty for anything else, for a path with a segment that is no plain name, and for a path of
// kPathTextMaxUnits UTF-16 units or more.
NString PathTextLongForm(const char* path);
// The root of a long form as it opens ("\\?\C:\" or "\\?\UNC\server\share\"), and in rest what follows
// it (no leading separator). False for anything else.
bool PathTextSplitVolume(const char* longForm, NString* root, NString* rest);
// The segments of a relative path ("a\b", "/" taken as "\"), each a plain name; at most max are stored.
// Returns the count, or -1 for an empty path, a segment that is no plain name, or more than max segments.
i32 PathTextSplit(const char* relative, NString* out, i32 max);
// Both texts name the same place: equal as a whole under path folding. An empty text names no place
// (a final path the system could not tell matches nothing).
bool PathTextSame(const char* a, const char* b);
