// Stand-in for the native test build: no crash reporter and no web view run there.
#include "OwnFolders.h"

NString OwnCrashFolder() { return StringNull(); }
NString OwnWebViewFolder() { return StringNull(); }
