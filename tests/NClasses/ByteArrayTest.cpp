/*
 * Checks byte-array handles that share records, and the Base64 text made from them. The tests
 * compare data pointers to see whether two handles share a record, then change one and check that
 * the other keeps its bytes. Handles left on the shared empty record are not released here, the
 * others are. The last test switches the encoder's path through the CPU feature mask, which
 * outlives the test unless it is put back.
 */
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NBase64.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NCpuFeatures.h"

namespace {

// Passing the size keeps zero bytes in the result, which the comparisons with zero-filled strings
// need.
std::string Str(const NByteArray& a) { return std::string(reinterpret_cast<const char*>(BytesData(&a)), BytesSize(&a)); }

TEST(ByteArrayTest, EmptyRequestsShareTheStaticRecord) {
  NByteArray a = BytesFromData("abc", 0);
  NByteArray b = BytesZeroed(0);
  EXPECT_TRUE(BytesIsSharedEmpty(&a));
  EXPECT_EQ(BytesData(&a), BytesData(&b));
  // A null source with a nonzero size gives that many zero bytes, not an empty array.
  NByteArray z = BytesFromData(nullptr, 3);
  EXPECT_EQ(std::string(3, '\0'), Str(z));
  BytesRelease(&z);
  // A size too large to serve comes back as the shared empty record, so a caller has to check the
  // size.
  NByteArray huge = BytesSized(0x7FFFFFFF, false);
  EXPECT_TRUE(BytesIsSharedEmpty(&huge));
}

TEST(ByteArrayTest, CopyOnWrite) {
  NByteArray a = BytesFromData("hello", 5);
  NByteArray b = BytesCopy(&a);
  EXPECT_EQ(BytesData(&a), BytesData(&b));
  // Resizing a shared handle has to move it to a record of its own, or the other holder would
  // change too. Only the first five bytes are compared, not the two added ones.
  ASSERT_TRUE(BytesResize(&b, 7));
  EXPECT_EQ("hello", Str(a));
  EXPECT_EQ("hello", Str(b).substr(0, 5));
  EXPECT_EQ(7u, BytesSize(&b));
  NByteArray c = BytesCopy(&a);
  BytesTruncate(&c, 3);
  EXPECT_EQ("hel", Str(c));
  EXPECT_EQ(5u, BytesSize(&a));
  BytesTruncate(&b, 2);  // unique: cut in place
  EXPECT_EQ("he", Str(b));
  BytesTruncate(&b, 0);
  EXPECT_TRUE(BytesIsSharedEmpty(&b));
  BytesRelease(&a);
  BytesRelease(&c);
}

TEST(ByteArrayTest, SliceAndByteAt) {
  NByteArray a = BytesFromData("abcdef", 6);
  NByteArray s = BytesSlice(&a, 1, 4);
  EXPECT_EQ("bcd", Str(s));
  NByteArray e1 = BytesSlice(&a, 2, 2);
  // An end past the size is not clamped: 2 to 9 of six bytes gives nothing, not "cdef".
  NByteArray e2 = BytesSlice(&a, 2, 9);
  NByteArray e3 = BytesSlice(&a, 3, 1);
  EXPECT_TRUE(BytesIsSharedEmpty(&e1));
  EXPECT_TRUE(BytesIsSharedEmpty(&e2));
  EXPECT_TRUE(BytesIsSharedEmpty(&e3));
  EXPECT_EQ('f', BytesByteAt(&a, 5));
  EXPECT_EQ(0, BytesByteAt(&a, 6));
  BytesRelease(&s);
  BytesRelease(&a);
}

TEST(ByteArrayTest, AssignAndSecureClear) {
  NByteArray a = BytesFromData("one", 3);
  NByteArray b = BytesEmpty();
  BytesAssign(&b, &a);
  EXPECT_EQ(BytesData(&a), BytesData(&b));
  NByteArray empty = BytesEmpty();
  BytesAssign(&b, &empty);
  EXPECT_TRUE(BytesIsSharedEmpty(&b));
  NByteArray shared = BytesCopy(&a);
  BytesSecureClear(&shared);  // a new zeroed record; the other holder keeps its bytes
  EXPECT_EQ(std::string(3, '\0'), Str(shared));
  EXPECT_EQ("one", Str(a));
  BytesSecureClear(&a);
  EXPECT_EQ(std::string(3, '\0'), Str(a));
  BytesRelease(&shared);
  BytesRelease(&a);
}

TEST(ByteArrayTest, Base64Padding) {
  struct Case {
    const char* in;
    const char* want;
  };
  // RFC 4648 test vectors.
  const Case cases[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    NByteArray a = BytesFromData(c.in, static_cast<u32>(strlen(c.in)));
    NString s = Base64Encode(&a);
    EXPECT_EQ(c.want, std::string(StringData(&s)));
    StringRelease(&s);
    BytesRelease(&a);
  }
  NByteArray empty = BytesEmpty();
  NString s = Base64Encode(&empty);
  EXPECT_TRUE(StringIsSharedEmpty(&s));
}

// The vector path (SSSE3) and the portable path give the same text for every length around the
// 12-byte groups.
TEST(ByteArrayTest, Base64VectorPathMatchesPortable) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>((i * 97 + 13) & 0xFF);
  for (int n = 0; n <= 300; ++n) {
    SetCpuFeatureMask(0xFFFFFFFFu);
    NString fast = Base64EncodeData(data.data(), n);
    SetCpuFeatureMask(~(1u << kCpuSsse3));
    NString slow = Base64EncodeData(data.data(), n);
    // Restored before the assertion, because a failing ASSERT leaves the test at once and later
    // tests would run with SSSE3 masked off.
    SetCpuFeatureMask(0xFFFFFFFFu);
    ASSERT_EQ(std::string(StringData(&slow)), std::string(StringData(&fast))) << n;
    // Each started group of three bytes gives four characters: n = 4 gives 6 / 3 * 4 = 8.
    EXPECT_EQ((n + 2) / 3 * 4, StringLength(&fast));
    StringRelease(&fast);
    StringRelease(&slow);
  }
}

}  // namespace
