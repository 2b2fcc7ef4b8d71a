// Stand-in for the native test build: there is no drive to resolve a Windows path against.
#include "GatePath.h"

NString GateResolvedPath(const char*) { return StringNull(); }

bool GatePathIdentity(const char*, NFileIdentity*) { return false; }

bool GatePathOpen(const char*, NGatePathOpened*) { return false; }

bool GatePathOpenedIs(NGatePathOpened*, const NFileIdentity*) { return false; }

void GatePathOpenedClose(NGatePathOpened*) {}
