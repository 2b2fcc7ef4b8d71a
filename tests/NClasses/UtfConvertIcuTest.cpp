// test-option: native-only
// test-option: link:icuuc
// The UTF-8 decoder against ICU's (which replaces each maximal ill-formed subpart with one U+FFFD, as
// ours does) on byte soups built to reach every path: ASCII runs of every length, two-, three- and
// four-byte sequences in runs long enough for the vector paths, and damaged sequences inside those runs.
#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "NClasses/NCpuFeatures.h"
#include "NClasses/NUtfConvert.h"

namespace {

std::vector<u16> Ours(const std::string& s) {
  NWString w = Utf8ToUtf16(s.data(), static_cast<i32>(s.size()));
  std::vector<u16> out(WStringData(&w), WStringData(&w) + WStringLength(&w));
  WStringRelease(&w);
  return out;
}

std::vector<u16> Icu(const std::string& s) {
  std::vector<UChar> out(s.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, s.data(), static_cast<int32_t>(s.size()),
                       0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  return std::vector<u16>(out.begin(), out.begin() + length);
}

TEST(UtfConvertIcuTest, ByteSoupsAgreeWithIcu) {
  static const char* const kPieces[] = {
      "a",           "plain ascii text ", "\xC3\xA9",     "\xD0\x96",      "\xE4\xB8\xAD",  "\xE6\x97\xA5\xE6\x9C\xAC",
      "\xE3\x80\x82", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xE0\xA0\x80",  // U+0800, the smallest three-byte value
      "\xE0\x80\x80",                                                     // overlong
      "\xED\x9F\xBF", "\xED\xA0\x80",                                     // U+D7FF; an encoded surrogate
      "\xEE\x80\x80", "\xE4\xB8",                                         // truncated three-byte sequence
      "\x80",         "\xC2",            "\xFF",          "\xF4\x90\x80\x80", "\xC0\xAF"};
  const int kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  u32 seed = 2024;
  auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    int parts = 1 + static_cast<int>(next() % 40);
    // Mostly runs of one piece (so the vector paths see long stretches), now and then a damaged one.
    for (int i = 0; i < parts; ++i) {
      const char* piece = kPieces[next() % (round % 3 == 0 ? kCount : 8)];
      int repeat = 1 + static_cast<int>(next() % 12);
      for (int r = 0; r < repeat; ++r) s += piece;
    }
    ASSERT_EQ(Icu(s), Ours(s)) << "round " << round;
    SetCpuFeatureMask(~(1u << kCpuSsse3));
    std::vector<u16> scalar = Ours(s);
    SetCpuFeatureMask(0xFFFFFFFFu);
    ASSERT_EQ(Icu(s), scalar) << "round " << round << " without SSSE3";
  }
}

}  // namespace
