/*
 * Checks UTF-8 and UTF-16 conversion in both directions, for whole texts, single characters and
 * bounded copies, with the expected values written out by hand. Units and Bytes wrap the two
 * whole-text converters and return standard containers, so tests can compare results without
 * managing library strings. The cases concentrate on ill-formed input, zero units inside a text,
 * and sizes that end inside a character.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NClasses/NUtfConvert.h"

namespace {

std::vector<u16> Units(const std::string& utf8) {
  NWString w = Utf8ToUtf16(utf8.data(), static_cast<i32>(utf8.size()));
  // The units are copied out before the release, because the pointers refer to the storage of w.
  std::vector<u16> out(WStringData(&w), WStringData(&w) + WStringLength(&w));
  WStringRelease(&w);
  return out;
}

std::string Bytes(const std::vector<u16>& units) {
  // The size argument counts bytes, not units, hence the factor of two.
  NString s = Utf16ToUtf8(reinterpret_cast<const wchar16*>(units.data()), static_cast<u32>(units.size() * 2));
  std::string out(StringData(&s), StringLength(&s));
  StringRelease(&s);
  return out;
}

TEST(UtfConvertTest, StrictDecoderReplacesMaximalSubparts) {
  struct Case {
    std::string in;
    std::vector<u16> want;
  };
  // A sequence cut short after a valid prefix gives one U+FFFD: E2 82 becomes a single unit. Where
  // the second byte is not allowed after the lead, every byte is replaced by itself: ED takes only
  // 80 to 9F next, so ED A0 80 gives three. The literal before "b" is split because b would
  // otherwise be read as another hex digit.
  const Case cases[] = {
      {"\xE2\x82", {0xFFFD}},                      // truncated
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // an encoded surrogate
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},              // overlong
      {"a\xE2\x82" "b", {'a', 0xFFFD, 'b'}},
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
      {"\xC3\xA9t\xC3\xA9", {0xE9, 't', 0xE9}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Units(c.in));
}

TEST(UtfConvertTest, LongAsciiAndMixedRuns) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "abcdefghij\xE4\xB8\xAD";  // ASCII runs around a 3-byte char
  std::vector<u16> units = Units(text);
  // Each round adds ten ASCII units and one for the three-byte character, so 520 bytes become 440
  // units.
  EXPECT_EQ(40u * 11u, units.size());
  EXPECT_EQ(text, Bytes(units));
}

TEST(UtfConvertTest, EmbeddedNul) {
  std::string text("abc\0def", 7);
  // All seven bytes are passed, yet the conversion ends at the zero byte and keeps three units.
  EXPECT_EQ((std::vector<u16>{'a', 'b', 'c'}), Units(text));
  // The string form refuses it, so a path can never be checked as one text and opened as a shorter one.
  NString s = StringFromData(text.data(), 7);
  NWString w = Utf8ToWide(&s);
  EXPECT_TRUE(WStringIsSharedEmpty(&w));
  StringRelease(&s);
}

TEST(UtfConvertTest, Utf16ToUtf8LoneSurrogates) {
  // Only the lone surrogate is replaced; the unit after it is still converted as itself.
  EXPECT_EQ("\xEF\xBF\xBD" "A", Bytes({0xD800, 0x41}));
  EXPECT_EQ("\xEF\xBF\xBD", Bytes({0xDC00}));
  EXPECT_EQ("\xF0\x9F\x98\x80", Bytes({0xD83D, 0xDE00}));
  EXPECT_EQ("ab", Bytes({'a', 'b', 0, 'c'}));
  std::vector<u16> ascii(100, 'x');
  EXPECT_EQ(std::string(100, 'x'), Bytes(ascii));
}

TEST(UtfConvertTest, ConversionIntoAStringReusesItWithoutTouchingACopy) {
  std::vector<u16> longName(40, 'L'), shortName = {'s', 0xE9};
  NString s = StringNull();
  ASSERT_TRUE(Utf16ToUtf8Into(&s, reinterpret_cast<const wchar16*>(longName.data()), 80));
  // The copy is taken between the two conversions, so a rewrite in place of text it shares with s
  // would show up in it.
  NString copy = StringCopy(&s);
  ASSERT_TRUE(Utf16ToUtf8Into(&s, reinterpret_cast<const wchar16*>(shortName.data()), 4));
  EXPECT_EQ("s\xC3\xA9", std::string(StringData(&s), StringLength(&s)));
  EXPECT_EQ(std::string(40, 'L'), std::string(StringData(&copy), StringLength(&copy)));
  // An empty text leaves the string empty and says so.
  EXPECT_FALSE(Utf16ToUtf8Into(&s, reinterpret_cast<const wchar16*>(longName.data()), 0));
  EXPECT_EQ(0, StringLength(&s));
  StringRelease(&copy);
  StringRelease(&s);
}

TEST(UtfConvertTest, Utf16ExactInUtf8OnlyWhenTheConversionKeepsEveryUnit) {
  // A row is exact when converting loses nothing: paired surrogates and an empty text qualify,
  // while unpaired or swapped surrogates and a zero unit inside the text do not.
  struct Row {
    std::vector<u16> units;
    bool exact;
  } rows[] = {
      {{'a', 'b'}, true},          {{0xD83D, 0xDE00}, true},  {{}, true},
      {{'x', 0xD800, 'y'}, false}, {{0xDC00, 'a'}, false},    {{'a', 0xD800}, false},
      {{0xDE00, 0xD83D}, false},   {{'a', 0, 'c'}, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.exact, Utf16ExactInUtf8(reinterpret_cast<const wchar16*>(r.units.data()),
                                        static_cast<u32>(r.units.size() * 2)))
        << r.units.size();
  }
}

TEST(UtfConvertTest, DecodeAndEncodeOneCharacter) {
  u32 cp;
  // The result is the number of bytes consumed. Ill-formed input consumes one byte and yields
  // U+FFFD, so a caller's loop still advances; only empty input returns 0.
  EXPECT_EQ(1, Utf8DecodeChar("\xC0\x80", 2, &cp));
  EXPECT_EQ(0xFFFDu, cp);
  EXPECT_EQ(1, Utf8DecodeChar("\xE0\x80\x80", 3, &cp));
  EXPECT_EQ(0xFFFDu, cp);
  EXPECT_EQ(3, Utf8DecodeChar("\xE4\xB8\xAD", 3, &cp));
  EXPECT_EQ(0x4E2Du, cp);
  EXPECT_EQ(1, Utf8DecodeChar("\xE4\xB8", 2, &cp));
  EXPECT_EQ(0, Utf8DecodeChar("", 0, &cp));
  EXPECT_EQ(0u, cp);
  u8 out[4] = {9, 9, 9, 9};
  EXPECT_EQ(0, Utf8EncodeChar(0xD800, out));
  EXPECT_EQ(9, out[0]);
  EXPECT_EQ(0, Utf8EncodeChar(0x110000, out));
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ(4, Utf8EncodeChar(0x1F600, out));
}

TEST(UtfConvertTest, BoundedCopyNeverSplitsASequence) {
  struct Case {
    const char* text;
    i32 size;
    const char* want;
  };
  // The size includes the terminator, so a three-byte character needs 4. With size 3, "a" followed
  // by C3 A9 has room for two bytes of text, which would cut the second character, so only "a" is
  // kept.
  const Case cases[] = {
      {"\xE4\xB8\xAD", 3, ""},                 // the character does not fit
      {"\xE4\xB8\xAD", 4, "\xE4\xB8\xAD"},     // it fits exactly
      {"a\xC3\xA9" "b", 4, "a\xC3\xA9"},       // a complete final character is kept
      {"a\xC3\xA9", 3, "a"},
      {"abc", 1, ""},
      {nullptr, 5, ""},
  };
  for (const Case& c : cases) {
    char buffer[8];
    // The filler leaves no zero byte in the buffer, so the terminator must come from the call,
    // even for a null text.
    memset(buffer, 'z', sizeof(buffer));
    i32 n = CopyUtf8Bounded(buffer, c.size, c.text);
    EXPECT_EQ(std::string(c.want), std::string(buffer)) << c.size;
    EXPECT_EQ(static_cast<i32>(strlen(c.want)), n);
  }
  EXPECT_EQ(0, CopyUtf8Bounded(nullptr, 4, "x"));
}

}  // namespace
