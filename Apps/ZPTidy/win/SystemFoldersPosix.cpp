#include "SystemFolders.h"

NString SystemFolderOf(const char*) { return StringNull(); }
