#include "NHeldFolder.h"

#include "NMemory.h"
#include "NPath.h"

void HeldFolderInit(NHeldFolder* folder) {
  folder->path = StringNull();
  folder->name = StringNull();
  folder->finalPath = StringNull();
  folder->handleName = StringNull();
  FileHandleInit(&folder->handle);
  folder->identity = NFileIdentity{0, 0};
  folder->deletable = false;
  folder->below = nullptr;
  folder->belowKey = StringNull();
}

void HeldFolderDropBelow(NHeldFolder* folder) {
  if (folder->below) {
    HeldFolderRelease(folder->below);
    MemFree(folder->below);
    folder->below = nullptr;
  }
  StringRelease(&folder->belowKey);
}

void HeldFolderRelease(NHeldFolder* folder) {
  HeldFolderDropBelow(folder);
  StringRelease(&folder->path);
  StringRelease(&folder->name);
  StringRelease(&folder->finalPath);
  StringRelease(&folder->handleName);
  FileHandleClose(&folder->handle);
  folder->identity = NFileIdentity{0, 0};
  folder->deletable = false;
}

bool HeldFolderRecordedHere(const NHeldFolder* folder, const char* name, const NString* recorded) {
  NString expected = PathAppendName(&folder->handleName, name);
  bool same = PathTextSame(StringData(recorded), StringData(&expected));
  StringRelease(&expected);
  return same;
}
