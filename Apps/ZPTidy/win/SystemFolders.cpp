#include "SystemFolders.h"

#include "EnvExpand.h"

NString SystemFolderOf(const char* variable) { return TemplateVariableFolder(variable); }
