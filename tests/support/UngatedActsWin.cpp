/*
 * Both acts open the folder that holds the path, run one operation on the file through that
 * folder, and reduce the outcome to what a test can compare. A folder that cannot be opened counts
 * as a failed act.
 */
#include "UngatedActs.h"

#include "NClasses/NPath.h"
#include "Quarantine.h"
#include "VerifiedFile.h"

namespace {
// path's folder, opened from its volume's root.
bool OpenParent(const char* path, NVerifiedFolder* folder) {
  NString parent = PathDirName(path);
  bool opened = StringLength(&parent) > 0 && VerifiedFolderOpen(folder, StringData(&parent));
  StringRelease(&parent);
  return opened;
}
}  // namespace

bool QuarantineFile(const char* task, const char* path, u64 size) {
  NVerifiedFolder folder;
  // Comes before OpenParent, which never reaches the folder when the path has no parent, because
  // the release below runs either way.
  VerifiedFolderInit(&folder);
  bool ok = OpenParent(path, &folder) && QuarantineFileIn(&folder, task, path, size) == kFileActOk;
  VerifiedFolderRelease(&folder);
  return ok;
}

NDeleteClass DeleteFileClassified(const char* path) {
  NVerifiedFolder folder;
  VerifiedFolderInit(&folder);
  NFileActResult a = OpenParent(path, &folder) ? VerifiedDelete(&folder, path, kFileActFile, nullptr) : kFileActOther;
  VerifiedFolderRelease(&folder);
  return a == kFileActOk       ? kDeleteDone
         : a == kFileActLocked ? kDeleteLocked
         : a == kFileActDenied ? kDeleteDenied
                               : kDeleteFailed;
}
