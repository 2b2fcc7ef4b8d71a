#include <windows.h>

#include "NClasses/NMemory.h"
#include "Smbios.h"

bool ReadSmbios(NSmbiosInfo* info) {
  const DWORD provider = 0x52534D42;  // 'RSMB'
  UINT size = GetSystemFirmwareTable(provider, 0, nullptr, 0);
  if (size < 1 || size > 0x800000) return false;
  u8* buffer = static_cast<u8*>(MemCalloc(1, size));
  if (!buffer) return false;
  UINT got = GetSystemFirmwareTable(provider, 0, buffer, size);
  // A table that grew since the size query answers its new size: it is not read past the buffer.
  bool ok = got > 7 && got <= size && ParseSmbios(buffer, got, info);
  MemFree(buffer);
  return ok;
}
