#include <gtest/gtest.h>

#include <string>

#include "NClasses/NString.h"
#include "NClasses/NWString.h"

namespace {

std::string Text(const NString& s) { return std::string(StringData(&s), StringLength(&s)); }

// Releases a string at the end of a test scope.
struct Owned {
  NString s;
  explicit Owned(NString v) : s(v) {}
  ~Owned() { StringRelease(&s); }
  NString* operator&() { return &s; }
};

TEST(StringTest, NullAndEmptyAreDifferentRecords) {
  Owned null(StringFromCStr(nullptr));
  Owned empty(StringFromCStr(""));
  EXPECT_TRUE(StringIsSharedEmpty(&null));
  EXPECT_FALSE(StringIsSharedEmpty(&empty));
  EXPECT_EQ(0, StringLength(&null));
  EXPECT_EQ(0, StringLength(&empty));
  EXPECT_EQ(1, StringHeader(&empty)->count);
  // The null string's record is never counted.
  NString copy = StringCopy(&null.s);
  EXPECT_EQ(-1, StringHeader(&null)->count);
  StringRelease(&copy);
  EXPECT_EQ(-1, StringHeader(&null)->count);
}

TEST(StringTest, CopyShareAndCopyOnWrite) {
  Owned a(StringFromCStr("hello"));
  NString b = StringCopy(&a.s);
  EXPECT_EQ(StringData(&a), StringData(&b));
  EXPECT_EQ(2, StringHeader(&a)->count);
  StringAppendCStr(&b, " world");
  EXPECT_EQ("hello", Text(a.s));
  EXPECT_EQ("hello world", Text(b));
  EXPECT_EQ(1, StringHeader(&a)->count);
  StringRelease(&b);
}

TEST(StringTest, AppendToItself) {
  Owned s(StringFromCStr("abc"));
  StringAppend(&s, &s.s);
  EXPECT_EQ("abcabc", Text(s.s));
  StringReserve(&s, 64);
  StringAppendData(&s, StringData(&s) + 2, 3);  // a pointer into its own middle
  EXPECT_EQ("abcabccab", Text(s.s));
}

TEST(StringTest, SetLengthOnNullStringLeavesSharedRecordAlone) {
  NString s;
  StringInit(&s);
  EXPECT_EQ(nullptr, StringSetLength(&s, 0));
  EXPECT_TRUE(StringIsSharedEmpty(&s));
  EXPECT_EQ(0, StringLength(&s));
  char* p = StringSetLength(&s, 3);
  ASSERT_NE(nullptr, p);
  memcpy(p, "xyz", 3);
  EXPECT_EQ("xyz", Text(s));
  StringRelease(&s);
}

}  // namespace
