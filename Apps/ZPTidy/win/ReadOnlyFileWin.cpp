#include <windows.h>

#include "ReadOnlyFile.h"
#include "VerifiedFile.h"

bool ReadOnlyFileOpen(NFileHandle* h, const char* path) {
  NString longForm = LongFormOf(path);
  bool ok = StringLength(&longForm) > 0 && FileOpenRead(h, StringData(&longForm));
  StringRelease(&longForm);
  return ok;
}

bool ReadOnlyFileIdentity(const NFileHandle* h, NFileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h->value == -1 || !GetFileInformationByHandle(reinterpret_cast<HANDLE>(h->value), &info)) return false;
  out->volume = info.dwVolumeSerialNumber;
  out->index = (static_cast<u64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}
