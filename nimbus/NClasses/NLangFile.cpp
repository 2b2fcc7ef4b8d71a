/*
 * Reads and writes the language preference in a folder given whole. Loading passes the file's
 * bytes to LanguageTokenFromBytes and falls back to "auto" whenever something is missing or
 * unreadable. Saving fills a temporary file and renames it over the old one.
 */
#include "NLangFile.h"

#include <string.h>

#include "NFileHandle.h"
#include "NFileHelpers.h"
#include "NPath.h"

namespace {

bool IsSeparator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

// Matching is exact and case-sensitive: "zh\n" gives "zh", but "ZH" and "english" give "auto". The
// result points to a string constant, so it outlives data.
const char* LanguageTokenFromBytes(const void* data, i32 size) {
  if (!data || size <= 0) return "auto";
  if (size > kLangFileMaxBytes) size = kLangFileMaxBytes;
  const char* p = static_cast<const char*>(data);
  i32 i = 0;
  while (i < size && IsSeparator(p[i])) ++i;
  i32 start = i;
  while (i < size && p[i] != 0 && !IsSeparator(p[i])) ++i;
  const i32 n = i - start;
  static const char* const kTokens[] = {"zh", "en", "auto"};
  for (const char* token : kTokens) {
    if (static_cast<size_t>(n) == strlen(token) && memcmp(p + start, token, n) == 0) return token;
  }
  return "auto";
}

NString LoadLanguageSettingAt(const char* dir) {
  if (!dir || !dir[0]) return StringFromCStr("auto");
  NString path = PathJoin(dir, "lang.txt");
  const char* token = "auto";
  NFileHandle h;
  FileHandleInit(&h);
  if (FileOpenRead(&h, &path)) {
    u64 size = FileSize(&h);
    // Checked while still 64 bits wide, so the cast to i32 below cannot cut a huge size down to a
    // small one.
    if (size >= 1 && size <= kLangFileMaxBytes) {
      i32 count = 0;
      NByteArray bytes = FileRead(&h, static_cast<i32>(size), &count);
      if (count > 0) token = LanguageTokenFromBytes(BytesData(&bytes), count);
      BytesRelease(&bytes);
    }
    FileHandleClose(&h);
  }
  StringRelease(&path);
  return StringFromCStr(token);
}

void SaveLanguageSettingAt(const char* dir, const char* text) {
  if (!dir || !dir[0] || !text) return;
  // The file is joined with PathJoin in both directions, so it is written exactly where
  // LoadLanguageSettingAt looks, whether or not the folder ends in a separator.
  EnsureDirectory(dir);
  NString target = PathJoin(dir, "lang.txt");
  NString temp = StringCopy(&target);
  StringAppendCStr(&temp, ".tmp");
  NFileHandle h;
  FileHandleInit(&h);
  bool written = false;
  if (FileOpenWrite(&h, &temp, kFileCreateAlways)) {
    const size_t n = strlen(text);
    written = FileWriteAll(&h, BytesFromData(text, static_cast<u32>(n)), nullptr) &&
              FileFlush(&h);
    FileHandleClose(&h);
    // The rename runs only after a complete, flushed write, and after the handle is closed, since
    // Windows can refuse to rename an open file.
    if (!written || !FileRename(&temp, &target)) DeleteFileUtf8(&temp);
  }
  StringRelease(&temp);
  StringRelease(&target);
}
