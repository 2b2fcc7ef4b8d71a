#include <string.h>

#include "NAppFolders.h"
#include "NFileHandle.h"
#include "NFileHelpers.h"
#include "NLangFile.h"

namespace {

NString LangFolder(const char* folder) {
  NString base = AppDataDir();
  NString dir = PathJoin(StringData(&base), folder);
  StringRelease(&base);
  return dir;
}

}  // namespace

NString LoadLanguageSetting(const char* folder) {
  if (!folder || !folder[0]) return StringFromCStr("auto");
  NString dir = LangFolder(folder);
  NString path = PathJoin(StringData(&dir), "lang.txt");
  StringRelease(&dir);
  const char* token = "auto";
  NFileHandle h;
  FileHandleInit(&h);
  if (FileOpenRead(&h, &path)) {
    u64 size = FileSize(&h);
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

void SaveLanguageSetting(const char* folder, const char* text) {
  if (!folder || !folder[0] || !text) return;
  // The folder and the file are both joined with PathJoin, so the file is written exactly where
  // LoadLanguageSetting looks, whether or not the data folder ends in a separator.
  NString dir = LangFolder(folder);
  EnsureDirectory(&dir);
  NString target = PathJoin(StringData(&dir), "lang.txt");
  StringRelease(&dir);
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
    if (!written || !FileRename(&temp, &target)) DeleteFileUtf8(&temp);
  }
  StringRelease(&temp);
  StringRelease(&target);
}
