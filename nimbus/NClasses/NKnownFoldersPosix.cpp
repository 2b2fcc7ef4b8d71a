/*
 * Supplies a system source without folders: machine folders come out as not found and user folders
 * as having no profile, until SetKnownFolderSource installs another. The inside-profile check
 * compares text only.
 */
#include "NKnownFolders.h"

#include "NPathText.h"

namespace {
NString NoFolder(void*, i32) { return StringNull(); }
NString NoProfile(void*) { return StringNull(); }
const NKnownFolderSource kNone = {nullptr, NoFolder, NoProfile, NoFolder};
}  // namespace

const NKnownFolderSource* SystemKnownFolderSource() { return &kNone; }

u32 CheckFolderInsideProfile(const char* profile, const char* folder) {
  if (PathTextSame(profile, folder)) return 0;
  NString inside = PathInsideFolder(profile, folder);
  u32 error = StringLength(&inside) > 0 ? 0 : kKnownFolderOutsideProfile;
  StringRelease(&inside);
  return error;
}
