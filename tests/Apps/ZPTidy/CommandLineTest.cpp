/*
 * Runs the splitter's two steps, measuring and then filling, over the shared cases and over empty
 * lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "CommandLineCases.h"

namespace {

std::vector<std::string> Split(const char* line) {
  i32 argc = -1;
  i64 bytes = -1;
  CommandLineMeasure(line, &argc, &bytes);
  // One spare element in each buffer holds a marker: the filler must replace the pointer with null
  // and leave the byte alone, which proves the measured sizes exact enough to allocate by.
  std::vector<char*> argv(size_t(argc) + 1, reinterpret_cast<char*>(1));
  std::vector<char> texts(size_t(bytes) + 1, '\x7F');
  EXPECT_EQ(argc, CommandLineFill(line, argv.data(), texts.data()));
  EXPECT_EQ(nullptr, argv[size_t(argc)]);
  EXPECT_EQ('\x7F', texts[size_t(bytes)]) << "wrote past the measured size: " << line;
  std::vector<std::string> out;
  for (i32 i = 0; i < argc; ++i) out.push_back(argv[size_t(i)]);
  return out;
}

TEST(CommandLineTest, SplitsLikeTheCRuntime) {
  for (const CommandLineCase& c : CommandLineCases()) EXPECT_EQ(c.argv, Split(c.line)) << c.line;
}

TEST(CommandLineTest, EmptyLineGivesOneEmptyProgramName) {
  EXPECT_EQ(std::vector<std::string>{""}, Split(""));
  EXPECT_EQ(std::vector<std::string>{""}, Split(nullptr));
  EXPECT_EQ((std::vector<std::string>{"", "a"}), Split("\"\" a"));
}

}  // namespace
