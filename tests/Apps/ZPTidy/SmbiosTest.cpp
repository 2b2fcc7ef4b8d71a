// The SMBIOS walk on raw tables laid out as firmware returns them: BIOS, system (with the UUID's mixed
// byte order), board and chassis structures, trimmed strings, and tables cut at awkward places.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "Smbios.h"

namespace {

// One structure: type, formatted bytes after the 4-byte header, then its strings.
void AddStructure(std::vector<u8>* t, u8 type, std::vector<u8> formatted, std::vector<std::string> strings) {
  t->push_back(type);
  t->push_back(u8(4 + formatted.size()));
  t->push_back(0);
  t->push_back(0);
  t->insert(t->end(), formatted.begin(), formatted.end());
  for (const std::string& s : strings) t->insert(t->end(), s.c_str(), s.c_str() + s.size() + 1);
  if (strings.empty()) t->push_back(0);
  t->push_back(0);
}

std::vector<u8> Raw(const std::vector<u8>& table, u32 declared) {
  std::vector<u8> raw(8 + table.size(), 0);
  const u8 header[8] = {0, 3, 4, 0, u8(declared), u8(declared >> 8), u8(declared >> 16), u8(declared >> 24)};
  memcpy(raw.data(), header, 8);
  if (!table.empty()) memcpy(raw.data() + 8, table.data(), table.size());
  return raw;
}

std::vector<u8> SampleTable() {
  std::vector<u8> t;
  // BIOS: vendor 1, version 2, (segment, date 3 at offset 8), ...
  AddStructure(&t, 0, {1, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"  American Megatrends ", "F.20\t", "03/14/2023"});
  std::vector<u8> system = {1, 2, 0, 3};  // manufacturer, product, version (none), serial
  for (u8 b : {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}) {
    system.push_back(b);
  }
  system.push_back(6);  // wake-up type
  AddStructure(&t, 1, system, {"LENOVO", "20XW0055GE", "PF3ABCDE"});
  AddStructure(&t, 2, {1, 2, 0, 0}, {"LENOVO", "20XW0055GE"});
  AddStructure(&t, 3, {1, 0x89, 0, 0, 0}, {"LENOVO"});  // lock bit set, type 9
  AddStructure(&t, 127, {}, {});
  return t;
}

TEST(SmbiosTest, ReadsTheFieldsOfARealLayout) {
  std::vector<u8> table = SampleTable();
  std::vector<u8> raw = Raw(table, u32(table.size()));
  NSmbiosInfo s;
  SmbiosInfoInit(&s);
  ASSERT_TRUE(ParseSmbios(raw.data(), u32(raw.size()), &s));
  EXPECT_STREQ("American Megatrends", StringData(&s.biosVendor));
  EXPECT_STREQ("F.20", StringData(&s.biosVersion));
  EXPECT_STREQ("03/14/2023", StringData(&s.biosDate));
  EXPECT_STREQ("LENOVO", StringData(&s.manufacturer));
  EXPECT_STREQ("20XW0055GE", StringData(&s.product));
  EXPECT_STREQ("PF3ABCDE", StringData(&s.serial));
  EXPECT_STREQ("00112233-4455-6677-8899-AABBCCDDEEFF", StringData(&s.uuid));
  EXPECT_STREQ("LENOVO", StringData(&s.boardMaker));
  EXPECT_STREQ("20XW0055GE", StringData(&s.boardProduct));
  EXPECT_STREQ("laptop", StringData(&s.chassis));
  SmbiosInfoRelease(&s);
}

TEST(SmbiosTest, CutAndMalformedTablesReadOnlyWhatIsInside) {
  std::vector<u8> table = SampleTable();
  // Every cut of the returned bytes and every declared length: nothing is read past either, and the
  // walk never fails on a well-formed header.
  for (size_t cut = 8; cut <= table.size() + 8; ++cut) {
    std::vector<u8> raw = Raw(table, u32(table.size()));
    raw.resize(cut);
    std::vector<u8> exact(raw.begin(), raw.end());  // ASan sees reads past the cut
    NSmbiosInfo s;
    SmbiosInfoInit(&s);
    EXPECT_TRUE(ParseSmbios(exact.data(), u32(exact.size()), &s));
    SmbiosInfoRelease(&s);
  }
  NSmbiosInfo s;
  SmbiosInfoInit(&s);
  std::vector<u8> raw = Raw(table, 0x7FFFFFFF);  // a declared length beyond the data
  EXPECT_TRUE(ParseSmbios(raw.data(), u32(raw.size()), &s));
  EXPECT_STREQ("laptop", StringData(&s.chassis));
  SmbiosInfoRelease(&s);
  // The system structure cut before the UUID: no UUID; a formatted length of 3 stops the walk.
  std::vector<u8> shortSystem;
  AddStructure(&shortSystem, 1, {1, 2, 0, 3}, {"Maker", "Box", "SN1"});
  AddStructure(&shortSystem, 3, {1, 3}, {"x"});  // formatted length 6 but only needs offset 5
  std::vector<u8> stop = shortSystem;
  stop.insert(stop.end(), {2, 3, 0, 0, 0, 0});
  raw = Raw(stop, u32(stop.size()));
  SmbiosInfoInit(&s);
  EXPECT_TRUE(ParseSmbios(raw.data(), u32(raw.size()), &s));
  EXPECT_STREQ("SN1", StringData(&s.serial));
  EXPECT_STREQ("", StringData(&s.uuid));
  EXPECT_STREQ("desktop", StringData(&s.chassis));
  EXPECT_STREQ("", StringData(&s.boardMaker));
  SmbiosInfoRelease(&s);
  u8 tiny[7] = {};
  SmbiosInfoInit(&s);
  EXPECT_FALSE(ParseSmbios(tiny, 7, &s));
  SmbiosInfoRelease(&s);
}

TEST(SmbiosTest, StringsAndChassisNames) {
  const u8 area[] = {'a', 0, ' ', 'b', ' ', 0, 0};
  const u8* end = area + 6;
  struct Case {
    u32 index;
    const char* want;
  };
  for (const Case& c : {Case{0, ""}, Case{1, "a"}, Case{2, "b"}, Case{3, ""}, Case{200, ""}}) {
    NString v = SmbiosString(area, end, c.index);
    EXPECT_STREQ(c.want, StringData(&v)) << c.index;
    StringRelease(&v);
  }
  // A string area without its final NUL ends at the area's end.
  const u8 open[] = {'x', 'y'};
  NString v = SmbiosString(open, open + 2, 1);
  EXPECT_STREQ("xy", StringData(&v));
  StringRelease(&v);
  struct Chassis {
    u8 type;
    const char* name;
  };
  for (const Chassis& c : {Chassis{3, "desktop"}, Chassis{0x83, "desktop"}, Chassis{10, "notebook"},
                           Chassis{23, "rack-mount-chassis"}, Chassis{32, "detachable"}, Chassis{1, "type-1"},
                           Chassis{0xFF, "type-127"}}) {
    NString name = SmbiosChassisName(c.type);
    EXPECT_STREQ(c.name, StringData(&name)) << int(c.type);
    StringRelease(&name);
  }
}

}  // namespace
