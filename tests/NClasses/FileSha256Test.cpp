#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NClasses/NFileSha256.h"
#include "NClasses/NSha256.h"
#include "TempTree.h"

namespace {

bool StopAtSecond(void* user) { return ++*static_cast<int*>(user) < 2; }

// A file of a few pieces, read through a buffer smaller than a piece and one larger than the file,
// hashes as its bytes do in one go; the file is read from its start wherever the handle stood.
TEST(FileSha256Test, WholeFileFromItsStart) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  std::string bytes(3 * 65536 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
  ASSERT_TRUE(tree.WriteFile("a.bin", bytes));
  ASSERT_TRUE(tree.WriteFile("abc", "abc"));
  u8 digest[32];
  Sha256Digest(bytes.data(), static_cast<i32>(bytes.size()), digest);
  char want[65];
  Sha256Hex(digest, want);
  NFileHandle h;
  FileHandleInit(&h);
  ASSERT_TRUE(FileOpenRead(&h, tree.Path("a.bin").c_str()));
  for (i32 size : {4000, 1 << 20}) {
    std::vector<u8> buffer(static_cast<size_t>(size));
    ASSERT_TRUE(FileSeek(&h, 100, 0));
    char hex[65];
    u64 hashed = 0;
    ASSERT_TRUE(FileSha256Hex(&h, buffer.data(), size, nullptr, nullptr, hex, &hashed)) << size;
    EXPECT_STREQ(want, hex) << size;
    EXPECT_EQ(bytes.size(), hashed) << size;
  }
  // Given up between two pieces: no digest.
  std::vector<u8> buffer(1 << 20);
  int pieces = 0;
  char hex[65];
  u64 hashed = 0;
  EXPECT_FALSE(FileSha256Hex(&h, buffer.data(), 1 << 20, StopAtSecond, &pieces, hex, &hashed));
  EXPECT_STREQ("", hex);
  FileHandleClose(&h);
  // FIPS 180-2, appendix B.1.
  ASSERT_TRUE(FileOpenRead(&h, tree.Path("abc").c_str()));
  EXPECT_TRUE(FileSha256Hex(&h, buffer.data(), 1 << 20, nullptr, nullptr, hex, &hashed));
  EXPECT_STREQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex);
  FileHandleClose(&h);
}

}  // namespace
