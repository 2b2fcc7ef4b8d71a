#include <string.h>

#include "NAppFolders.h"
#include "NHeldFolder.h"
#include "NLangFile.h"

namespace {

// The application's folder in the roaming application-data folder, reached through checked handles
// (NHeldFolder.h): any program of the user can write there, and an elevated program must neither read
// nor write through a link swapped in.
u32 OpenLangFolder(const char* folder, u32 flags, NHeldFolder* out) {
  NString base = AppDataDir();
  NHeldFolder root;
  HeldFolderInit(&root);
  u32 error = StringLength(&base) > 0 ? HeldFolderOpenOwn(&root, StringData(&base)) : static_cast<u32>(kFileAtNotFound);
  if (error == 0) error = HeldFolderOpenFolder(&root, folder, flags, out);
  HeldFolderRelease(&root);
  StringRelease(&base);
  return error;
}

}  // namespace

NString LoadLanguageSetting(const char* folder) {
  if (!folder || !folder[0]) return StringFromCStr("auto");
  NHeldFolder dir;
  HeldFolderInit(&dir);
  NByteArray bytes = BytesEmpty();
  const char* token = "auto";
  if (OpenLangFolder(folder, 0, &dir) == 0 && HeldFolderReadFile(&dir, "lang.txt", kLangFileMaxBytes, &bytes) == 0) {
    token = LanguageTokenFromBytes(BytesData(&bytes), static_cast<i32>(BytesSize(&bytes)));
  }
  BytesRelease(&bytes);
  HeldFolderRelease(&dir);
  return StringFromCStr(token);
}

void SaveLanguageSetting(const char* folder, const char* text) {
  if (!folder || !folder[0] || !text) return;
  NHeldFolder dir;
  HeldFolderInit(&dir);
  if (OpenLangFolder(folder, kHeldFolderCreate, &dir) == 0) {
    HeldFolderReplaceFile(&dir, "lang.txt", text, static_cast<u32>(strlen(text)));
  }
  HeldFolderRelease(&dir);
}
