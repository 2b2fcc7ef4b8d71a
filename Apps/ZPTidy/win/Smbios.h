// The firmware's SMBIOS table as the system profile reads it: BIOS, system, base board and chassis.
#pragma once
#include "NClasses/NString.h"

struct NSmbiosInfo {
  NString biosVendor;
  NString biosVersion;
  NString biosDate;
  NString manufacturer;
  NString product;
  NString serial;
  NString uuid;
  NString boardMaker;
  NString boardProduct;
  NString chassis;
};

void SmbiosInfoInit(NSmbiosInfo* info);
void SmbiosInfoRelease(NSmbiosInfo* info);

// Reads the firmware's table (Windows build only); false when the system gives none.
bool ReadSmbios(NSmbiosInfo* info);
// Walks a raw table as the system returns it (an 8-byte header, then the structures); false when it is
// shorter than the header. Later structures of a type overwrite earlier ones.
bool ParseSmbios(const u8* data, u32 size, NSmbiosInfo* info);
// String number index (from 1) of a structure's string area [strings, end), trimmed of blanks and tabs;
// empty for 0 or a number past the last string.
NString SmbiosString(const u8* strings, const u8* end, u32 index);
// "laptop", "desktop", ... for a chassis type byte (the lock bit ignored); "type-%u" for others.
NString SmbiosChassisName(u8 typeByte);
// The system UUID of 16 bytes, the first three groups stored little-endian.
NString SmbiosUuidText(const u8* bytes);
