#include <gtest/gtest.h>

#include <string>

#include "NClasses/NString.h"

namespace {

i32 Naive(const std::string& h, const std::string& n) {
  size_t at = h.find(n);
  return at == std::string::npos ? -1 : static_cast<i32>(at);
}

i32 Find(const std::string& h, const std::string& n) {
  return FindSubstring(h.data(), static_cast<i32>(h.size()), n.data(), static_cast<i32>(n.size()));
}

TEST(FindSubstringTest, Basics) {
  struct Case {
    const char* hay;
    const char* needle;
    i32 want;
  };
  const Case cases[] = {
      {"hello", "", 0},        {"hello", "h", 0},         {"hello", "o", 4},
      {"hello", "lo", 3},      {"hello", "hello!", -1},   {"aaaaaaaaaaaaaaaaaaab", "ab", 18},
      {"abcabcabcabcabcabcabcabcabd", "abcabd", 21},      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy", "xy", 33},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Find(c.hay, c.needle)) << c.hay << " / " << c.needle;
  EXPECT_EQ(-1, FindSubstring(nullptr, 3, "a", 1));
  EXPECT_EQ(0, FindSubstring(nullptr, 3, "a", 0));
}

// Many near-matches drive the search past its budget for false candidates into the two-way algorithm;
// the answer must match a naive search.
TEST(FindSubstringTest, LongNeedleAgainstNearMatches) {
  std::string needle(199, 'a');
  needle += 'b';
  std::string hay;
  for (int i = 0; i < 300; ++i) hay += std::string(199, 'a') + "c";
  hay += needle + "tail";
  EXPECT_EQ(Naive(hay, needle), Find(hay, needle));
  EXPECT_EQ(-1, Find(hay.substr(0, hay.size() - 20), needle));

  // Every second position passes the two-byte filter and fails late: the two-way search takes over.
  std::string periodic;
  for (int i = 0; i < 100; ++i) periodic += "ab";
  std::string near;
  for (int i = 0; i < 300; ++i) near += periodic.substr(0, 198) + "aa";
  for (const std::string& h : {near + periodic + "tail", near + "x" + periodic, near})
    EXPECT_EQ(Naive(h, periodic), Find(h, periodic));

  // Periodic and non-periodic needles, over a pseudo-random small alphabet.
  u32 seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 300; ++round) {
    std::string h, n;
    size_t hl = 50 + next() % 3000, nl = 8 + next() % 40;
    for (size_t i = 0; i < hl; ++i) h += static_cast<char>('a' + (next() >> 16) % 2);
    for (size_t i = 0; i < nl; ++i) n += static_cast<char>('a' + (next() >> 16) % 2);
    if (round % 3 == 0) n = n.substr(0, 4) + n.substr(0, 4) + n.substr(0, 4);
    ASSERT_EQ(Naive(h, n), Find(h, n)) << "round " << round;
  }
}

}  // namespace
