// fuzz-option: link:zptidy_app
// Another program's command line: split into arguments and read as the program's options. Beyond memory
// safety: the split writes exactly the bytes it measured, every argument lies inside them, and a page id
// that passes the check holds only the characters a script call may carry.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "AppOptions.h"
#include "CommandLine.h"
#include "NClasses/NRuntime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = RuntimeInitMainThread();
  (void)started;
  if (size > 65536) return 0;
  std::string line(reinterpret_cast<const char*>(data), size);
  i32 argc = 0;
  i64 bytes = 0;
  CommandLineMeasure(line.c_str(), &argc, &bytes);
  if (argc < 1 || bytes < argc || bytes > i64(line.size()) + 1) abort();
  std::vector<char*> argv(static_cast<size_t>(argc) + 1);
  std::vector<char> texts(static_cast<size_t>(bytes));
  if (CommandLineFill(line.c_str(), argv.data(), texts.data()) != argc || argv[size_t(argc)]) abort();
  for (i32 i = 0; i < argc; ++i) {
    char* a = argv[size_t(i)];
    if (a < texts.data() || a + strlen(a) >= texts.data() + texts.size()) abort();
  }
  AppOptions options;
  ParseAppOptions(argc, argv.data(), &options);
  if (IsSafePageId(StringData(&options.pageId))) {
    for (const char* p = StringData(&options.pageId); *p; ++p)
      if (*p == '\'' || *p == '\\' || *p == '(' || *p == ')' || *p == ';') abort();
  }
  AppOptionsRelease(&options);
  return 0;
}
