#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "QuarantineSeal.h"
#include "TestText.h"

namespace {

const char kHash[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const char kRunId[] = "00112233445566778899aabbccddeeff";

// A move-in writes its line, then the seal that covers it, then moves the file: one cut short leaves
// after the sealed lines one line, whole or cut anywhere (after its size field it has the two '|' of the
// older format's lines), and the run still verifies up to its sealed lines. More than one line does not.
TEST(QuarantineSealTest, AMoveInCutShortLeavesOneLineAfterTheSealedOnes) {
  NRunKey key;
  UserScopeRunKey(&key);
  NIndexChain index, backup;
  IndexChainBegin(&index, &key, "t1");
  BackupChainBegin(&backup, &key, "t1");
  std::string sealed = Take(IndexChainLine(&index, "000001.bin", "C:\\q\\a.txt", 5, kHash, "C:\\q"));
  sealed += Take(IndexChainLine(&index, "000002.bin", "C:\\q\\b.txt", 6, kHash, "C:\\q"));
  std::string sealText = Take(RunChainSeal(&index, &backup, kRunId));
  const std::string next = Take(IndexChainLine(&index, "000003.bin", "C:\\q\\c.txt", 7, kHash, "C:\\q"));
  IndexChainRelease(&index);
  IndexChainRelease(&backup);
  NIndexSeal seal;
  ASSERT_TRUE(ParseIndexSeal(sealText.data(), static_cast<i64>(sealText.size()), &seal));
  const size_t afterSize = next.find("|7|") + 2;
  struct Case {
    std::string tail;
    NIndexCheck want;
  };
  const Case kCases[] = {
      {"", kIndexVerified},
      {next, kIndexVerified},
      {next.substr(0, 4), kIndexVerified},
      {next.substr(0, afterSize), kIndexVerified},  // "000003.bin|C:\q\c.txt|7"
      {next.substr(0, next.size() - 1), kIndexVerified},
      {next + next, kIndexForged},
      {next + "0", kIndexForged},
      {"\n" + next.substr(0, afterSize), kIndexForged},
  };
  for (const Case& c : kCases) {
    const std::string text = sealed + c.tail;
    NRunFiles files = {text.data(), static_cast<i64>(text.size()), nullptr, 0};
    i64 sealedLength = -1;
    EXPECT_EQ(c.want, VerifyRun(&files, &seal, &key, "t1", &sealedLength)) << c.tail;
    if (c.want == kIndexVerified) EXPECT_EQ(static_cast<i64>(sealed.size()), sealedLength) << c.tail;
  }
  // The older format's lines themselves are whole ones.
  const std::string older = sealed + "000003.bin|C:\\q\\c.txt|7\n";
  EXPECT_TRUE(IndexHasUnsealedLines(older.data(), static_cast<i64>(older.size())));
  RunKeyWipe(&key);
}

}  // namespace
