#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "QuarantineIndex.h"
#include "TestText.h"

namespace {

TEST(QuarantineIndexTest, HighestNumberAndRefusals) {
  struct Case {
    const char* text;
    bool ok;
    i32 highest;
  };
  static const Case kCases[] = {
      {"", true, 0},
      {"000001.bin|C:\\a|1\n", true, 1},
      {"000001.bin|C:\\a|1\n000007.bin|C:\\b|2\n000003.bin|x|3\n", true, 7},
      {"2147483647.bin|x|1\n", true, 2147483647},
      {"2147483648.bin|x|1\n", false, 0},   // beyond the range
      {"000001.bin|C:\\a|1", false, 0},     // no final LF
      {"000001.bin|a\n\n", false, 0},       // an empty line
      {"x00001.bin|a|1\n", false, 0},
      {"000001.bim|a|1\n", false, 0},
  };
  for (const Case& c : kCases) {
    i32 highest = -1;
    EXPECT_EQ(c.ok, IndexHighestNumber(c.text, static_cast<i64>(strlen(c.text)), &highest)) << c.text;
    if (c.ok) EXPECT_EQ(c.highest, highest) << c.text;
  }
}

struct Seen {
  std::vector<std::string> items;
};

void Collect(const NIndexItem* item, void* user) {
  static_cast<Seen*>(user)->items.push_back(std::string(item->valid ? "+" : "-") + StringData(&item->blob) + "|" +
                                            StringData(&item->source) + "|" + std::to_string(item->size));
}

TEST(QuarantineIndexTest, RestoreReadsOnlyWhatTheProgramWrites) {
  std::string text =
      "000001.bin|C:\\a b|12\n"
      "short\n"               // four bytes or fewer, or no two bars: skipped
      "no bars at all here\n"
      "../x.bin|C:\\a|1\n"    // not a blob name
      "1.bin|C:\\a|1\n"       // fewer than six digits
      "0000001.bin|C:\\a|1\n" // a leading zero beyond six digits
      "000002.bin|C:\\b|1x\n" // size is not a number
      "000003.bin||5\n"       // no path
      "000004.bin|C:\\c|7";   // a last line without its LF is a write cut short, no item
  Seen seen;
  EXPECT_EQ(6, ForEachIndexItem(text.data(), static_cast<i64>(text.size()), Collect, &seen));
  std::vector<std::string> want = {"+000001.bin|C:\\a b|12", "-../x.bin|C:\\a|1", "-1.bin|C:\\a|1",
                                   "-0000001.bin|C:\\a|1",  "-000002.bin|C:\\b|1", "-000003.bin||5"};
  EXPECT_EQ(want, seen.items);
  NString blob = BlobName(1);
  EXPECT_EQ("000001.bin|C:\\p|42\n", Take(IndexLine(StringData(&blob), "C:\\p", 42)));
  StringRelease(&blob);
}

TEST(QuarantineIndexTest, TaskIdsAndPaths) {
  for (const char* id : {"t1700000000_000", "a", "sandbox_test"}) EXPECT_TRUE(IsValidTaskId(id)) << id;
  std::string long65(65, 'a');
  for (const char* id : {"", "a..b", "a:b", "a/b", "a\\b", "a|b", "a\"b", "a*b", "a?b", "a<b", "a>b", "a\nb",
                         long65.c_str()}) {
    EXPECT_FALSE(IsValidTaskId(id)) << id;
  }
  EXPECT_FALSE(IsValidTaskId(nullptr));
  EXPECT_TRUE(IsQuarantinablePath("C:\\x"));
  EXPECT_FALSE(IsQuarantinablePath("C:\\x|y"));
  EXPECT_FALSE(IsQuarantinablePath(""));
  EXPECT_FALSE(IsQuarantinablePath(std::string(1101, 'a').c_str()));
  EXPECT_TRUE(IsQuarantinablePath(std::string(1100, 'a').c_str()));
}

TEST(QuarantineIndexTest, RegistryRecords) {
  const std::string line =
      "{\"kind\":\"value\",\"hive\":\"HKLM\",\"keyPath\":\"SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\"
      "Explorer\\\\StartupApproved\\\\Run\",\"valueName\":\"App\",\"regType\": 3,\"dataHex\":\"0200aAfFzz\"}";
  NRegRecord r;
  RegRecordInit(&r);
  ASSERT_TRUE(ParseRegRecord(line.data(), static_cast<i32>(line.size()), &r));
  EXPECT_STREQ("value", StringData(&r.kind));
  EXPECT_TRUE(r.machine);
  EXPECT_EQ(3, r.regType);
  u8 data[8];
  EXPECT_EQ(-1, DecodeHexData(StringData(&r.dataHex), data, 8));  // a non-hex digit spoils the whole text
  EXPECT_EQ(3, DecodeHexData("0aAfF0", data, 8));
  EXPECT_EQ(0xAF, data[1]);
  EXPECT_EQ(-1, DecodeHexData("0102030405", data, 2));  // longer than the buffer
  EXPECT_EQ(-1, DecodeHexData("012", data, 8));         // an odd digit
  EXPECT_EQ(0, DecodeHexData("", data, 8));
  EXPECT_FALSE(ParseRegRecord("{\"kind\":\"key\"}", 14, &r));  // no key path
  EXPECT_FALSE(ParseRegRecord("{}", 2, &r));
  RegRecordRelease(&r);
}

// Exactly what the tweaks and the startup toggle write comes back; anything else is refused.
TEST(QuarantineIndexTest, RegistryRestoreAllowsOnlyWhatTheProgramWrites) {
  const std::string approved = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\StartupApproved\\\\";
  const std::string advanced = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Advanced";
  const std::string menu = "Software\\\\Classes\\\\CLSID\\\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}";
  struct Case {
    const char* hive;
    std::string kind, key, name;
    int type;
    const char* hex;
    bool allowed;
  };
  const Case kCases[] = {
      // The toggle's 12-byte layout under the user's hive, Run, Run32 and the Startup folder.
      {"HKCU", "value", approved + "Run", "App", 3, "020000000000000000000000", true},
      {"HKCU", "value", approved + "Run32", "App", 3, "030000000102030405060708", true},
      // The machine's hive never: nothing seals the backup, which any program of the user can write.
      {"HKLM", "value", approved + "Run32", "App", 3, "030000000102030405060708", false},
      {"HKCU", "value", approved + "StartupFolder", "x.lnk", 3, "020000000000000000000000", true},
      {"HKCU", "value", approved + "Run", "App", 3, "02000000000000000000000001", false},  // 13 bytes
      {"HKCU", "value", approved + "Run", "App", 3, "020000000000000000000001", false},    // enabled with a time
      {"HKCU", "value", approved + "Run", "App", 3, "030100000000000000000000", false},    // byte 1 set
      {"HKCU", "value", approved + "Run", "App", 1, "020000000000000000000000", false},    // a string
      {"HKCU", "value", approved + "Run", "", 3, "020000000000000000000000", false},       // no name
      // The tweaks' DWORDs with their own values.
      {"HKCU", "value", advanced, "HideFileExt", 4, "00000000", true},
      {"HKCU", "value", advanced, "hidefileext", 4, "01000000", true},
      {"HKCU", "value", advanced, "Hidden", 4, "02000000", true},
      {"HKCU", "value", advanced, "Hidden", 4, "00000000", false},  // neither on (1) nor off (2)
      {"HKCU", "value", advanced, "HideFileExt", 1, "00000000", false},
      {"HKCU", "value", advanced, "HideFileExt", 4, "0000", false},
      {"HKCU", "value", advanced, "ShowSuperHidden", 4, "01000000", false},  // a name no tweak writes
      {"HKLM", "value", advanced, "HideFileExt", 4, "00000000", false},
      {"HKCU", "value", "Software/Microsoft/Windows/CurrentVersion/Explorer/Advanced", "HideFileExt", 4, "00000000",
       false},
      {"HKCU", "value", "Software\\\\Policies\\\\Microsoft\\\\Windows\\\\Explorer", "DisableSearchBoxSuggestions", 4,
       "01000000", true},
      {"HKCU", "value", "Software\\\\Policies\\\\Microsoft\\\\Windows\\\\Explorer", "NoRun", 4, "01000000", false},
      // The classic menu: its empty default string only, never a server path.
      {"HKCU", "value", menu + "\\\\InprocServer32", "", 1, "0000", true},
      {"HKCU", "value", menu + "\\\\InprocServer32", "", 1, "43003a005c0078002e0064006c006c000000", false},
      {"HKCU", "value", menu + "\\\\InprocServer32", "", 2, "0000", false},
      {"HKCU", "value", menu + "\\\\InprocServer32", "ThreadingModel", 1, "0000", false},
      {"HKCU", "value", "Software\\\\Classes\\\\CLSID\\\\{00000000-0000-0000-0000-000000000001}\\\\InprocServer32", "",
       1, "0000", false},
      // Keys: those the program writes into, and nothing else.
      {"HKCU", "key", menu, "", 1, "", true},
      {"HKCU", "key", menu + "\\\\InprocServer32", "", 1, "", true},
      {"HKCU", "key", approved + "Run", "", 1, "", true},
      {"HKLM", "key", approved + "Run", "", 1, "", false},
      {"HKLM", "key", advanced, "", 1, "", false},
      {"HKCU", "key", "Software\\\\ZephraTidy_ExecTest", "", 1, "", false},
      {"HKCU", "key", "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run", "", 1, "", false},
      {"HKCU", "key", advanced + "\\\\x", "", 1, "", false},
      {"HKCU", "key", "Software/Classes/CLSID/{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}", "", 1, "", false},
      {"HKCU", "value", "Software\\\\ZephraTidy_ExecTest", "TweakTest", 4, "01000000", false},
      {"HKCU", "other", advanced, "HideFileExt", 4, "00000000", false},
  };
  for (const Case& c : kCases) {
    std::string text = "{\"kind\":\"" + c.kind + "\",\"hive\":\"" + c.hive + "\",\"keyPath\":\"" + c.key +
                       "\",\"valueName\":\"" + c.name + "\",\"regType\":" + std::to_string(c.type) + ",\"dataHex\":\"" +
                       c.hex + "\"}";
    NRegRecord r;
    RegRecordInit(&r);
    ASSERT_TRUE(ParseRegRecord(text.data(), static_cast<i32>(text.size()), &r)) << text;
    u8 data[64];
    i32 n = DecodeHexData(StringData(&r.dataHex), data, sizeof(data));
    EXPECT_EQ(c.allowed, IsRestorableRegRecord(&r, data, n)) << text;
    RegRecordRelease(&r);
  }
}

}  // namespace
