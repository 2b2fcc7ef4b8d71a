#include "SysProfileSections.h"

// The software and startup sections stay empty until the inventory enumerators are wired in.
void CollectSoftware(NPropBag*, bool) {}
void CollectStartup(NPropBag*, bool) {}
