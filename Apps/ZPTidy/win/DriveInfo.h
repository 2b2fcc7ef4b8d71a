// Drives and volumes: the record every storage reply is built from, and the queries that fill it.
#pragma once
#include "NClasses/NWString.h"

enum NDriveType : i32 {
  kDriveUnknown = 0,
  kDriveFixed = 1,
  kDriveRemovable = 2,
  kDriveNetwork = 3,
  kDriveCdRom = 4,
  kDriveRamDisk = 5,
};

// One drive or volume. Texts are UTF-8, cut to their size less one byte without splitting a character.
struct NDriveInfo {
  char root[256];  // "C:\"
  char fsName[16];
  char label[128];
  u64 total;
  u64 freeToCaller;
  u64 totalFree;
  i32 type;     // NDriveType
  u8 readOnly;  // the volume carries the read-only flag
};

// Fills up to capacity records in drive-letter order; a drive whose free space cannot be queried (an
// empty card reader) is left out, without a system error dialog. Returns the number filled.
u32 ListDrives(NDriveInfo* records, u32 capacity);
// False when the free-space query fails (the record then holds only the type).
bool FillDriveRecord(const wchar16* root, NDriveInfo* record);
// The record of the volume that holds path (a mounted folder's volume for a path below it).
bool VolumeInfoForPath(const char* path, NDriveInfo* record);
// Root of the volume that holds the Windows folder, or "C:\" when it cannot be found.
NString SystemDriveRoot();
// The bytes free to this user on the volume whose root ("C:\") is given: the free-space query alone,
// without the type, label and file system the record holds. 0 when it cannot be had.
u64 FreeBytesOfRoot(const char* root);

// UTF-8 copy of a UTF-16 text; empty for null, an empty text or a failed conversion.
NString WideToString(const wchar16* text);
