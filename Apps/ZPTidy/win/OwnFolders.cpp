#include "OwnFolders.h"

#include "DataFolder.h"
#include "NClasses/NAppFolders.h"
#include "PathCompare.h"

void OwnFoldersLoad(NOwnFolders* own) {
  own->dataDir = DataDir();
  own->exeDir = ExeDir();
}

void OwnFoldersRelease(NOwnFolders* own) {
  StringRelease(&own->dataDir);
  StringRelease(&own->exeDir);
}

bool IsOwnPath(const NOwnFolders* own, const char* path) {
  return (StringLength(&own->dataDir) > 3 && PathHasPrefix(path, StringData(&own->dataDir))) ||
         (StringLength(&own->exeDir) > 3 && PathHasPrefix(path, StringData(&own->exeDir)));
}
