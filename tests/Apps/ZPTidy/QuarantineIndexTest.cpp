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
      "000004.bin|C:\\c|7";   // the last line needs no LF
  Seen seen;
  EXPECT_EQ(7, ForEachIndexItem(text.data(), static_cast<i64>(text.size()), Collect, &seen));
  std::vector<std::string> want = {"+000001.bin|C:\\a b|12", "-../x.bin|C:\\a|1", "-1.bin|C:\\a|1",
                                   "-0000001.bin|C:\\a|1",  "-000002.bin|C:\\b|1", "-000003.bin||5",
                                   "+000004.bin|C:\\c|7"};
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
  EXPECT_TRUE(IsRestorableRegKey(r.machine, StringData(&r.keyPath)));
  u8 data[8];
  EXPECT_EQ(4, DecodeHexData(StringData(&r.dataHex), data, 8));  // stops at the first non-hex digit
  EXPECT_EQ(0xAA, data[2]);
  EXPECT_EQ(2, DecodeHexData("0102030405", data, 2));
  EXPECT_FALSE(ParseRegRecord("{\"kind\":\"key\"}", 14, &r));  // no key path
  EXPECT_FALSE(ParseRegRecord("{}", 2, &r));
  RegRecordRelease(&r);
  EXPECT_FALSE(IsRestorableRegKey(false, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
  EXPECT_FALSE(IsRestorableRegKey(true, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced"));
  EXPECT_TRUE(IsRestorableRegKey(false, "software\\microsoft\\windows\\currentversion\\explorer\\advanced"));
  EXPECT_FALSE(IsRestorableRegKey(false, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced\\x"));
}

}  // namespace
