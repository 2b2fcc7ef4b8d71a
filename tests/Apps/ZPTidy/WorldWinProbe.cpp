// ZPTidy.exe as the end-to-end tests run it: the same program, entry and runtime start, with one thing
// added before its main runs: the system's and the user's folders are answered from a test world laid
// out under the folder named by ZP_WORLD_BASE (TestFolderWorld.h), so that the program's rules, data and
// reports land in that world while its own checks still run on it. The shipped program takes its folders
// from the system only; no build of it reads this variable.
// probe-option: link:zptidy_app link:nimbus_testsupport entry:ProcessEntry
#include <windows.h>

#include <string>

#include "AppMain.h"
#include "ProcessEntry.h"
#include "TestFolderWorld.h"

namespace {

int WorldMain(int argc, char** argv) {
  char base[1024];
  DWORD n = GetEnvironmentVariableA("ZP_WORLD_BASE", base, sizeof(base));
  if (n == 0 || n >= sizeof(base)) return AppMain(argc, argv);
  TestFolderWorld world(FolderWorldUnder(std::string(base, n)));
  return AppMain(argc, argv);
}

}  // namespace

extern "C" void ProcessEntry() { ProcessEntryWith(WorldMain); }
