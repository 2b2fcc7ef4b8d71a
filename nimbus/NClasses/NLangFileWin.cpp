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
  NString text = LoadLanguageSettingAt(StringData(&dir));
  StringRelease(&dir);
  return text;
}

void SaveLanguageSetting(const char* folder, const char* text) {
  if (!folder || !folder[0] || !text) return;
  NString dir = LangFolder(folder);
  SaveLanguageSettingAt(StringData(&dir), text);
  StringRelease(&dir);
}
