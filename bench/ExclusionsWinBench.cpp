// bench-option: link:zptidy_app
// Exclusion checks per visited file: the single query (works out the list's path, creating the data
// folder, and takes the cache lock on every call) against the scan's snapshot taken once (its load
// included). Rates are thousands of visits per second over a list of 64 path entries.
#include <windows.h>

#include <string>
#include <vector>

#include "BenchTimer.h"
#include "DataFolder.h"
#include "Exclusions.h"
#include "NClasses/NRuntime.h"

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  NString sandbox = CreateSelfTestDataDir("exclusions bench");
  if (StringLength(&sandbox) == 0) {
    fprintf(stderr, "no sandbox\n");
    return 1;
  }
  for (int i = 0; i < 64; ++i) AddExclude(("C:\\Excluded\\folder" + std::to_string(i)).c_str());
  const int visits = o.smoke ? 100 : 20000;
  std::vector<std::string> paths;
  for (int i = 0; i < visits; ++i) paths.push_back("C:\\Scan\\dir" + std::to_string(i % 97) + "\\file" + std::to_string(i));

  int hits = 0;
  auto single = [&] {
    for (const std::string& p : paths) hits += IsPathExcluded(p.c_str());
  };
  auto snapshot = [&] {
    NExcludeSet set;
    ExcludeSetLoad(&set);
    for (const std::string& p : paths) hits += ExcludeSetHasPath(&set, p.c_str());
    ExcludeSetRelease(&set);
  };
  PrintHeader("exclusion checks: one loaded set against a query per path", "kvisit/s");
  PrintRow("path check per visited file", BenchCompare(o, visits, snapshot, single, 1e3));
  RemoveSelfTestDataDir();
  StringRelease(&sandbox);
  return hits == 0 ? 0 : 1;
}
