#include <gtest/gtest.h>

#include <string>

#include "NClasses/NLineReader.h"

namespace {

// The whole lines, each followed by "/", then "#" and the rest.
std::string Read(const std::string& text) {
  NLineReader r;
  LineReaderInit(&r, text.data(), static_cast<i64>(text.size()));
  std::string out;
  const char* line;
  i64 n;
  while (LineReaderNext(&r, &line, &n)) out += std::string(line, static_cast<size_t>(n)) + "/";
  const char* rest;
  i64 restLength = LineReaderRest(&r, &rest);
  return out + "#" + std::string(rest, static_cast<size_t>(restLength));
}

TEST(LineReaderTest, WholeLinesAndTheCutLastOne) {
  struct Case {
    const char* text;
    const char* want;
  };
  static const Case kCases[] = {
      {"", "#"},
      {"\n", "/#"},
      {"\n\n", "//#"},
      {"a\nbc\n", "a/bc/#"},
      {"a\nbc", "a/#bc"},      // a last line without its LF is no line
      {"abc", "#abc"},
      {"a\r\nb\r", "a\r/#b\r"},  // CR is the line's
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Read(c.text)) << c.text;
  // Bytes after a NUL are still the line's.
  EXPECT_EQ(std::string("a\0b/#", 5), Read(std::string("a\0b\n", 4)));
}

TEST(LineReaderTest, NullDataIsEmpty) {
  NLineReader r;
  LineReaderInit(&r, nullptr, 10);
  const char* line;
  i64 n;
  EXPECT_FALSE(LineReaderNext(&r, &line, &n));
  EXPECT_EQ(0, LineReaderRest(&r, &line));
}

}  // namespace
