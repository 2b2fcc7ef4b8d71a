/*
 * Walks a raw SMBIOS table structure by structure and keeps the texts of types 0 to 3 in an
 * NSmbiosInfo. A structure is a formatted part, whose second byte is its length, followed by
 * NUL-terminated strings that the formatted part refers to by number. ParseSmbios finds the bounds
 * of both parts, TakeStructure picks the fields and SmbiosString resolves the numbers.
 * SmbiosInfoInit must run before parsing, because storing a field first releases its old value.
 */
#include "Smbios.h"

#include <string.h>

namespace {

u32 ReadU32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

void Replace(NString* field, NString value) {
  StringRelease(field);
  *field = value;
}

bool IsBlank(u8 c) { return c == ' ' || c == '\t'; }

// One structure: formatted part [s, s + length), strings [strings, end).
void TakeStructure(const u8* s, const u8* strings, const u8* end, NSmbiosInfo* info) {
  u8 type = s[0], length = s[1];
  // Each length test covers the highest offset its branch reads, here s[8], so a short structure
  // is skipped instead of being read into its strings.
  if (type == 0 && length > 8) {
    Replace(&info->biosVendor, SmbiosString(strings, end, s[4]));
    Replace(&info->biosVersion, SmbiosString(strings, end, s[5]));
    Replace(&info->biosDate, SmbiosString(strings, end, s[8]));
  } else if (type == 1 && length > 7) {
    Replace(&info->manufacturer, SmbiosString(strings, end, s[4]));
    Replace(&info->product, SmbiosString(strings, end, s[5]));
    Replace(&info->serial, SmbiosString(strings, end, s[7]));
    if (length >= 25) Replace(&info->uuid, SmbiosUuidText(s + 8));
  } else if (type == 2 && length > 5) {
    Replace(&info->boardMaker, SmbiosString(strings, end, s[4]));
    Replace(&info->boardProduct, SmbiosString(strings, end, s[5]));
  } else if (type == 3 && length > 5) {
    Replace(&info->chassis, SmbiosChassisName(s[5]));
  }
}

}  // namespace

void SmbiosInfoInit(NSmbiosInfo* info) {
  // The fields are walked as an array of ten NStrings starting at biosVendor; a field added to the
  // struct needs the count raised here and in SmbiosInfoRelease.
  NString* fields = &info->biosVendor;
  for (int i = 0; i < 10; ++i) fields[i] = StringNull();
}

void SmbiosInfoRelease(NSmbiosInfo* info) {
  NString* fields = &info->biosVendor;
  for (int i = 0; i < 10; ++i) StringRelease(&fields[i]);
}

NString SmbiosString(const u8* strings, const u8* end, u32 index) {
  if (index == 0 || !strings || strings >= end) return StringNull();
  const u8* p = strings;
  // An empty string ends the area, so a number past the last string falls through to the null
  // result.
  for (u32 n = 1; p < end && *p; ++n) {
    const u8* nul = static_cast<const u8*>(memchr(p, 0, size_t(end - p)));
    const u8* stop = nul ? nul : end;
    if (n == index) {
      while (p < stop && IsBlank(*p)) ++p;
      while (stop > p && IsBlank(stop[-1])) --stop;
      return StringFromData(p, i32(stop - p));
    }
    if (!nul) break;
    p = nul + 1;
  }
  return StringNull();
}

NString SmbiosChassisName(u8 typeByte) {
  static const struct {
    u8 type;
    const char* name;
  } kNames[] = {{3, "desktop"},   {4, "low-profile-desktop"},  {6, "mini-tower"},         {7, "tower"},
                {8, "portable"},  {9, "laptop"},               {10, "notebook"},          {13, "all-in-one"},
                {14, "sub-notebook"}, {17, "main-server-chassis"}, {23, "rack-mount-chassis"}, {30, "tablet"},
                {31, "convertible"},  {32, "detachable"}};
  // 0x8A becomes 10, "notebook"; an unlisted 0x81 becomes "type-1".
  u8 type = typeByte & 0x7F;
  for (const auto& row : kNames) {
    if (row.type == type) return StringFromCStr(row.name);
  }
  NString out = StringNull();
  StringFormat(&out, "type-%u", unsigned(type));
  return out;
}

NString SmbiosUuidText(const u8* b) {
  // Bytes 00 11 22 33 44 55 66 77 print as 33221100-5544-7766; the last eight keep their stored
  // order.
  NString out = StringNull();
  StringFormat(&out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2], b[1], b[0], b[5],
               b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

bool ParseSmbios(const u8* data, u32 size, NSmbiosInfo* info) {
  if (!data || size <= 7) return false;
  u32 length = ReadU32(data + 4);
  const u8* table = data + 8;
  // The smaller of the header's length and the bytes received bounds the walk; a size of exactly 8
  // gives an empty table and still returns true.
  const u8* end = table + (length < size - 8 ? length : size - 8);
  const u8* s = table;
  // A length below 4 could not cover the structure's own header, and a length of 0 would keep the
  // walk from advancing past the formatted part.
  while (end - s >= 4 && s[1] > 3 && s[1] <= end - s) {
    const u8* strings = s + s[1];
    // The string area ends at the first double NUL inside the table.
    const u8* stop = strings;
    while (end - stop >= 2 && !(stop[0] == 0 && stop[1] == 0)) ++stop;
    // Without a closing double NUL the last structure is dropped, while the fields taken earlier
    // stay.
    if (end - stop < 2) break;
    // The bound stop + 1 takes in the last string's own NUL; without strings it leaves a single
    // NUL, which SmbiosString reads as an empty list.
    TakeStructure(s, strings, stop + 1, info);
    s = stop + 2;
  }
  return true;
}
