#include <string.h>

#include "NAppFolders.h"
#include "NFolderRoot.h"
#include "NLangFile.h"

namespace {

// The application's folder in the roaming application-data folder, reached through checked handles
// (NFolderRoot.h): any program of the user can write there, and an elevated program must neither read
// nor write through a link swapped in.
u32 OpenLangFolder(const char* folder, u32 flags, NFolderRoot* out) {
  NString base = AppDataDir();
  NFolderRoot root;
  FolderRootInit(&root);
  u32 error = StringLength(&base) > 0 ? FolderRootOpen(&root, StringData(&base)) : static_cast<u32>(kFileAtNotFound);
  if (error == 0) error = FolderRootOpenFolder(&root, folder, flags, out);
  FolderRootRelease(&root);
  StringRelease(&base);
  return error;
}

}  // namespace

NString LoadLanguageSetting(const char* folder) {
  if (!folder || !folder[0]) return StringFromCStr("auto");
  NFolderRoot dir;
  FolderRootInit(&dir);
  NByteArray bytes = BytesEmpty();
  const char* token = "auto";
  if (OpenLangFolder(folder, 0, &dir) == 0 && FolderRootReadFile(&dir, "lang.txt", kLangFileMaxBytes, &bytes) == 0) {
    token = LanguageTokenFromBytes(BytesData(&bytes), static_cast<i32>(BytesSize(&bytes)));
  }
  BytesRelease(&bytes);
  FolderRootRelease(&dir);
  return StringFromCStr(token);
}

void SaveLanguageSetting(const char* folder, const char* text) {
  if (!folder || !folder[0] || !text) return;
  NFolderRoot dir;
  FolderRootInit(&dir);
  if (OpenLangFolder(folder, kFolderRootCreate, &dir) == 0) {
    FolderRootReplaceFile(&dir, "lang.txt", text, static_cast<u32>(strlen(text)));
  }
  FolderRootRelease(&dir);
}
