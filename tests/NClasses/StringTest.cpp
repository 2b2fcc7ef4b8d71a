/*
 * Pins down when NString handles share a counted record, write it in place or move to a new one.
 * The header sits directly before the characters, so the tests compare data pointers and counts as
 * well as text. Owned releases its string at scope end; strings in plain NString variables are
 * released by hand or hold just the shared null record, which is not counted.
 */
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NString.h"

namespace {

std::string Text(const NString& s) { return std::string(StringData(&s), StringLength(&s)); }

// Releases a string at the end of a test scope.
struct Owned {
  NString s;
  // Takes over the reference the argument carries without adding one, so the single release in the
  // destructor balances the call that made the string.
  explicit Owned(NString v) : s(v) {}
  ~Owned() { StringRelease(&s); }
  // Lets &owned go straight to functions taking an NString*. The address of the Owned itself is
  // therefore not available through &.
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
  // The record has two holders here, so the append must move b to a record of its own; a keeps the
  // old one and its count falls back to 1.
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
  // Reserving first gives the next append room to work in place. StringData is read after this
  // call because reserving may move the text.
  StringReserve(&s, 64);
  StringAppendData(&s, StringData(&s) + 2, 3);  // a pointer into its own middle
  EXPECT_EQ("abcabccab", Text(s.s));
}

TEST(StringTest, SetLengthOnNullStringLeavesSharedRecordAlone) {
  NString s;
  StringInit(&s);
  // Length 0 on the null string yields no buffer, since the shared record must not be written.
  // Length 3 below gives s a private record whose length is already set, so filling the bytes is
  // enough.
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

namespace {

TEST(StringTest, AssignRules) {
  Owned a(StringFromCStr("text"));
  Owned b(StringFromCStr("other"));
  StringAssign(&a, &b.s);
  EXPECT_EQ(StringData(&a), StringData(&b));  // shared
  // Assigning the null string to a string holding the only reference keeps its own record, cut to 0.
  Owned c(StringFromCStr("only"));
  const char* before = StringData(&c);
  NString null = StringNull();
  StringAssign(&c, &null);
  EXPECT_EQ(before, StringData(&c));
  EXPECT_EQ(0, StringLength(&c));
  EXPECT_FALSE(StringIsSharedEmpty(&c));
  // A text inside the target's own record.
  Owned d(StringFromCStr("hello world"));
  StringAssignCStr(&d, StringData(&d) + 6);
  EXPECT_EQ("world", Text(d.s));
  // A null pointer drops the record and returns to the shared one, unlike assigning a null NString
  // to a sole holder above.
  StringAssignCStr(&d, nullptr);
  EXPECT_TRUE(StringIsSharedEmpty(&d));
}

TEST(StringTest, CompareAndSearch) {
  Owned s(StringFromCStr("Hello"));
  EXPECT_EQ(0, StringCompareCStr(&s, "Hello"));
  EXPECT_EQ(-1, StringCompareCStr(&s, "Hellp"));
  EXPECT_EQ(1, StringCompareCStr(&s, "Hell"));
  // A null pointer compares as empty text, so it sorts before "Hello".
  EXPECT_EQ(1, StringCompareCStr(&s, nullptr));
  EXPECT_EQ(0, StringCompareNoCase(&s, "hELLO"));
  EXPECT_LT(StringCompareNoCase(&s, "help"), 0);
  EXPECT_TRUE(StringEndsWith(&s, "llo", 3));
  EXPECT_TRUE(StringEndsWith(&s, nullptr, 0));
  EXPECT_FALSE(StringEndsWith(&s, "xHello", 6));
  EXPECT_EQ(2, StringFindChar(&s, 'l'));
  EXPECT_EQ(3, StringFindLastChar(&s, 'l'));
  // Searching for 0 finds the terminator, at the index equal to the length.
  EXPECT_EQ(5, StringFindChar(&s, 0));
  EXPECT_EQ(-1, StringFindChar(&s, 'z'));
  EXPECT_EQ(0, StringFind(&s, ""));
  EXPECT_EQ(-1, StringFind(&s, nullptr));
  EXPECT_EQ(-1, StringFind(&s, "Hello!"));
  EXPECT_EQ(3, StringFindFrom(&s, "lo", 1));
  // A start equal to the length is still valid and matches an empty needle there; 6 lies past the
  // end and fails.
  EXPECT_EQ(5, StringFindFrom(&s, "", 5));
  EXPECT_EQ(-1, StringFindFrom(&s, "l", 6));
  // A needle after an embedded NUL is not found.
  Owned z(StringFromData("ab\0cd", 5));
  EXPECT_EQ(5, StringLength(&z));
  EXPECT_EQ(-1, StringFind(&z, "cd"));
}

TEST(StringTest, SubstringsAndTrims) {
  Owned s(StringFromCStr("abcdef"));
  NString left0 = StringLeft(&s.s, 0);
  EXPECT_TRUE(StringIsSharedEmpty(&left0));
  Owned left(StringLeft(&s.s, 3));
  EXPECT_EQ("abc", Text(left.s));
  Owned all(StringLeft(&s.s, 99));
  EXPECT_EQ("abcdef", Text(all.s));
  // A negative start counts as 0, just as a count beyond the end is cut to the text.
  Owned mid(StringMid(&s.s, -2));
  EXPECT_EQ("abcdef", Text(mid.s));
  NString beyond = StringMid(&s.s, 6);
  EXPECT_TRUE(StringIsSharedEmpty(&beyond));
  Owned empty(StringFromCStr(""));
  NString none = StringLeft(&empty.s, 5);  // zero characters: the null string, not a new record
  EXPECT_TRUE(StringIsSharedEmpty(&none));

  Owned t(StringFromCStr("\t a b \r\n"));
  StringTrim(&t);
  EXPECT_EQ("a b", Text(t.s));
  Owned nbsp(StringFromCStr("\xA0x\xA0"));
  StringTrim(&nbsp);
  EXPECT_EQ("\xA0x\xA0", Text(nbsp.s));  // 0xA0 is not whitespace
  Owned upper(StringFromCStr("MiXeD \xC3\x84"));
  StringToLower(&upper);
  // Only ASCII letters change; the two bytes of the UTF-8 letter stay as they are.
  EXPECT_EQ("mixed \xC3\x84", Text(upper.s));
}

TEST(StringTest, TrimDoesNotChangeOtherHolders) {
  Owned a(StringFromCStr("  x  "));
  Owned b(StringCopy(&a.s));
  StringTrim(&b);
  EXPECT_EQ("  x  ", Text(a.s));
  EXPECT_EQ("x", Text(b.s));
}

TEST(StringTest, FormatMayReadItsOwnText) {
  Owned s(StringFromCStr("abc"));
  // The argument points into the target's own text, so the result must be complete before that
  // text is overwritten or released.
  EXPECT_EQ(3, StringFormat(&s, "%s", StringData(&s)));
  EXPECT_EQ("abc", Text(s.s));
  EXPECT_EQ(10, StringFormat(&s, "%s-%d-%s", StringData(&s), 42, StringData(&s)));
  EXPECT_EQ("abc-42-abc", Text(s.s));
  NString n = StringNull();
  EXPECT_EQ(0, StringFormat(&n, "%s", ""));
  EXPECT_TRUE(StringIsSharedEmpty(&n));
  Owned big(StringNull());
  EXPECT_EQ(10, StringFormat(&big, "%llu", 1234567890ull));
  Owned u(UInt64ToString(18446744073709551615ull));
  EXPECT_EQ("18446744073709551615", Text(u.s));
  Owned zero(UInt32ToString(0));
  EXPECT_EQ("0", Text(zero.s));
}

TEST(StringTest, BufferAccess) {
  Owned s(StringFromCStr("abc"));
  Owned shared(StringCopy(&s.s));
  char* p = StringGetBuffer(&s, 10);
  ASSERT_NE(nullptr, p);
  EXPECT_NE(StringData(&shared), StringData(&s));  // a shared record is never written
  strcpy(p, "abcdefgh");
  // -1 measures the text up to its NUL: strcpy wrote 8 characters, so the length becomes 8.
  StringUpdateLength(&s, -1);
  EXPECT_EQ("abcdefgh", Text(s.s));
  StringUpdateLength(&s, 1000);  // clamped to the capacity
  EXPECT_EQ(StringHeader(&s)->capacity, StringLength(&s));
  EXPECT_EQ("abc", Text(shared.s));
  EXPECT_EQ(nullptr, StringGetBuffer(&s, -1));
}

TEST(StringTest, SecureClearWipesOnlyUnsharedText) {
  Owned a(StringFromCStr("secret"));
  const char* chars = StringData(&a);
  // A sole holder is wiped in place and keeps its record, which is why chars may still be read
  // below.
  StringSecureClear(&a);
  EXPECT_EQ(0, StringLength(&a));
  EXPECT_EQ(chars, StringData(&a));
  EXPECT_EQ(0, memcmp(chars, "\0\0\0\0\0\0", 6));
  Owned b(StringFromCStr("shared"));
  Owned c(StringCopy(&b.s));
  // With a second holder, c just lets go of the record; wiping it would destroy b's text.
  StringSecureClear(&c);
  EXPECT_TRUE(StringIsSharedEmpty(&c));
  EXPECT_EQ("shared", Text(b.s));
}

TEST(StringTest, ConcatAndRetainedRecords) {
  Owned s(StringFromCStr("ab"));
  Owned joined(ConcatStringText(&s.s, "cd"));
  EXPECT_EQ("abcd", Text(joined.s));
  NString out = StringNull();
  EXPECT_FALSE(StringConcat(&out, -1, "x", 1, "y"));
  EXPECT_TRUE(StringConcat(&out, 0, "", 0, ""));
  EXPECT_TRUE(StringIsSharedEmpty(&out));

  NStringHeader* h = StringRetainRep(&s.s);
  EXPECT_EQ(2, h->count);
  NString adopted = StringNull();
  // h + 1 is the first character. Adopting takes over the reference StringRetainRep added without
  // counting again, so one release brings the count from 2 back to 1.
  StringAdoptRep(&adopted, reinterpret_cast<char*>(h + 1));
  EXPECT_EQ("ab", Text(adopted));
  StringRelease(&adopted);
  EXPECT_EQ(1, StringHeader(&s)->count);
}

}  // namespace
