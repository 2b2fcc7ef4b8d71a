#include "NClasses/NHeldFolder.h"
#include "NClasses/NLog.h"
#include "NClasses/NPath.h"
#include "NUpdateCheck.h"

namespace {

constexpr u64 kOverrideLimit = 65536;

const char* RefusalReason(u32 error) {
  switch (error) {
    case kHeldFolderChanged: return "a link or reparse point on the way";
    case kHeldFolderTooLarge: return "larger than 65536 bytes";
    case kHeldFolderNotLocal: return "not on a local fixed volume";
    case kHeldFolderNotFolder: return "a file where a folder belongs, or a folder where the file belongs";
    default: return "it cannot be read";
  }
}

}  // namespace

// Any program of the user can write below the application-data folders, and the file's text reaches the
// page: read through a link swapped in, an elevated check would hand it a file only administrators may
// read. So the base is opened as a checked folder and everything below it through held handles, never
// following a link (NHeldFolder.h).
NString ReadUpdateOverride(const char* base, const char* folder) {
  if (!base || !*base || !folder || !*folder) return StringNull();
  NString relative = StringFromCStr(folder);
  StringAppendCStr(&relative, "\\update_override.json");
  NHeldFolder root;
  HeldFolderInit(&root);
  NByteArray bytes = BytesEmpty();
  u32 error = HeldFolderOpenOwn(&root, base);
  if (error == 0) error = HeldFolderReadFile(&root, StringData(&relative), kOverrideLimit, &bytes);
  NString text = StringNull();
  if (error == 0) {
    if (BytesSize(&bytes) > 0) text = StringFromData(BytesData(&bytes), static_cast<i32>(BytesSize(&bytes)));
  } else if (error != kFileAtNotFound && error != kFileAtPathNotFound) {
    NString shown = PathJoin(base, StringData(&relative));
    NLOG_W("update", "%s ignored: %s (%u)", StringData(&shown), RefusalReason(error), error);
    StringRelease(&shown);
  }
  BytesRelease(&bytes);
  HeldFolderRelease(&root);
  StringRelease(&relative);
  return text;
}
