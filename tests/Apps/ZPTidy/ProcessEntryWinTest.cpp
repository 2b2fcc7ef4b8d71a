// The process entry's own work, each case in a child process (the entry runs the exit list and the
// initialiser table, which a process does once).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include "NClasses/NInitTable.h"
#include "ProcessEntry.h"

namespace {

int PrintingMain(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    fprintf(stderr, "<");
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(argv[i]); *p; ++p) {
      if (*p < 0x80) fputc(*p, stderr);
      else fprintf(stderr, "%%%02X", *p);
    }
    fprintf(stderr, ">");
  }
  fflush(stderr);
  return argv[argc] == nullptr ? 42 : 1;
}

i32 FailingInitialiser() { return 7; }

TEST(ProcessEntryWinTest, MainGetsUtf8ArgumentsAndItsResultIsTheExitCode) {
  EXPECT_EXIT(exit(ProcessEntryRun(u"\"C:\\My Apps\\ZPTidy.exe\" --page \"a b\" \u6E05", PrintingMain)),
              ::testing::ExitedWithCode(42), "<C:.My Apps.ZPTidy.exe><--page><a b><%E6%B8%85>");
}

TEST(ProcessEntryWinTest, AFailingInitialiserEndsWith255BeforeMain) {
  EXPECT_EXIT(
      {
        AddInitialiser(FailingInitialiser);
        exit(ProcessEntryRun(u"ZPTidy.exe", PrintingMain));
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
