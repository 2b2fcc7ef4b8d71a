// The entry of ZPTidyUpdateProbe.exe, a build of the cleaner for the end-to-end tests only (never
// shipped): the same program, its update checks reaching the test server on the loopback address
// compiled into this build. It trusts what the system trusts: the tests put their CA among the user's
// roots while it runs.
#include "AppMain.h"
#include "ProcessEntry.h"

int main(int argc, char** argv) { return AppMain(argc, argv); }

extern "C" void ProcessEntry() { ProcessEntryWith(main); }
