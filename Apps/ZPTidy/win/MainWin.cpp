// The executable's own file: main and the loader's entry point. Kept out of the application library so
// that test programs, which have a main of their own, can link the library.
#include "AppMain.h"
#include "ProcessEntry.h"

int main(int argc, char** argv) { return AppMain(argc, argv); }

extern "C" void ProcessEntry() { ProcessEntryWith(main); }
