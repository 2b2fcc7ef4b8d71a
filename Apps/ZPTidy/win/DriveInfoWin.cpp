/*
 * Asks Windows about drives and volumes and turns the UTF-16 answers into the UTF-8 record.
 * ListDrives and FillDriveRecord classify a root first and then let QueryVolume fill in the rest,
 * so a failed free-space query leaves just the type behind. VolumeInfoForPath reduces a path to
 * its volume root and goes on in FillDriveRecord, while FreeBytesOfRoot takes a shorter way
 * without a record. The free-space queries run under a changed thread error mode, which is put
 * back before the function returns.
 */
#include <windows.h>
#include <string.h>

#include "DriveInfo.h"
#include "NClasses/NUtfConvert.h"

namespace {
i32 MapDriveType(UINT type) {
  switch (type) {
    case DRIVE_FIXED: return kDriveFixed;
    case DRIVE_REMOVABLE: return kDriveRemovable;
    case DRIVE_REMOTE: return kDriveNetwork;
    case DRIVE_CDROM: return kDriveCdRom;
    case DRIVE_RAMDISK: return kDriveRamDisk;
    default: return kDriveUnknown;
  }
}

void CopyWide(char* out, i32 size, const wchar_t* text) {
  NString s = WideToString(reinterpret_cast<const wchar16*>(text));
  CopyUtf8Bounded(out, size, StringData(&s));
  StringRelease(&s);
}

// The free-space and volume queries of one root. An empty drive must fail quietly, not raise the
// system's "insert a disk" dialog.
bool QueryVolume(const wchar_t* root, NDriveInfo* record) {
  DWORD oldMode = 0;
  // This sets the mode of the calling thread alone, so other threads keep theirs. The failure
  // return below waits until the old mode is back.
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  ULARGE_INTEGER freeToCaller = {}, total = {}, totalFree = {};
  bool spaceKnown = GetDiskFreeSpaceExW(root, &freeToCaller, &total, &totalFree) != 0;
  wchar_t label[64] = {}, fsName[16] = {};
  DWORD flags = 0;
  // A failure of this call alone is tolerated: label, file system and read-only flag then stay as
  // the caller zeroed them.
  bool volumeKnown = spaceKnown && GetVolumeInformationW(root, label, 64, nullptr, nullptr, &flags, fsName, 16);
  SetThreadErrorMode(oldMode, nullptr);
  if (!spaceKnown) return false;
  CopyWide(record->root, sizeof(record->root), root);
  if (volumeKnown) {
    CopyWide(record->label, sizeof(record->label), label);
    CopyWide(record->fsName, sizeof(record->fsName), fsName);
    record->readOnly = (flags & FILE_READ_ONLY_VOLUME) ? 1 : 0;
  }
  record->total = total.QuadPart;
  record->freeToCaller = freeToCaller.QuadPart;
  record->totalFree = totalFree.QuadPart;
  return true;
}
}  // namespace

u32 ListDrives(NDriveInfo* records, u32 capacity) {
  // Bit 0 is A:, bit 2 is C:, so a mask of 0x0C lists C: and D:. A failed call gives 0 and with it
  // an empty list.
  DWORD mask = GetLogicalDrives();
  u32 counted = 0;
  for (i32 letter = 0; letter < 26; ++letter) {
    if (!(mask & (1u << letter))) continue;
    wchar_t root[4] = {static_cast<wchar_t>(L'A' + letter), L':', L'\\', 0};
    NDriveInfo record;
    memset(&record, 0, sizeof(record));
    record.type = MapDriveType(GetDriveTypeW(root));
    if (!QueryVolume(root, &record)) continue;
    if (records && counted < capacity) records[counted] = record;
    ++counted;
  }
  return counted < capacity ? counted : capacity;
}

bool FillDriveRecord(const wchar16* root, NDriveInfo* record) {
  if (!record) return false;
  // Cleared before the root is checked, so an empty root still leaves a defined record.
  memset(record, 0, sizeof(*record));
  if (!root || !*root) return false;
  const wchar_t* w = reinterpret_cast<const wchar_t*>(root);
  record->type = MapDriveType(GetDriveTypeW(w));
  return QueryVolume(w, record);
}

bool VolumeInfoForPath(const char* path, NDriveInfo* record) {
  if (!path || !*path || !record) return false;
  memset(record, 0, sizeof(*record));
  NString text = StringFromCStr(path);
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  // The path was not empty, so no units here means that the conversion failed.
  if (WStringLength(&wide) == 0) {
    WStringRelease(&wide);
    return false;
  }
  wchar_t root[520];
  // The root comes back with its trailing backslash, which the volume queries need: "C:\Users\x"
  // gives "C:\" unless a volume is mounted along the way.
  BOOL found = GetVolumePathNameW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), root, 520);
  WStringRelease(&wide);
  if (!found) return false;
  return FillDriveRecord(reinterpret_cast<const wchar16*>(root), record);
}

u64 FreeBytesOfRoot(const char* root) {
  NString text = StringFromCStr(root ? root : "");
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  // This zero is also the answer for an empty root or a failed conversion.
  ULARGE_INTEGER freeToCaller = {};
  if (WStringLength(&wide) > 0) {
    // An empty drive must fail quietly, not raise the system's "insert a disk" dialog.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    if (!GetDiskFreeSpaceExW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), &freeToCaller, nullptr, nullptr)) {
      freeToCaller.QuadPart = 0;
    }
    SetThreadErrorMode(oldMode, nullptr);
  }
  WStringRelease(&wide);
  return freeToCaller.QuadPart;
}

NString SystemDriveRoot() {
  wchar_t windows[260];
  UINT n = GetSystemWindowsDirectoryW(windows, 260);
  wchar_t root[260];
  // When the buffer is too small the call returns the size it needs, so n >= 260 means that
  // windows holds no usable path.
  if (n == 0 || n >= 260 || !GetVolumePathNameW(windows, root, 260)) return StringFromCStr("C:\\");
  NString out = WideToString(reinterpret_cast<const wchar16*>(root));
  // This length is in UTF-8 bytes and can exceed the count of UTF-16 units, so it needs its own
  // limit.
  if (StringLength(&out) == 0 || StringLength(&out) >= 260) {
    StringRelease(&out);
    return StringFromCStr("C:\\");
  }
  return out;
}
