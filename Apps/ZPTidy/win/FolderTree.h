// The sizes of a folder's children, largest first.
#pragma once
#include "NClasses/NString.h"

struct FolderTreeEntry {
  NString name;
  NString path;
  bool isDir;
  bool isJunction;
  NString junctionTarget;
  u64 sizeBytes;
  u64 fileCount;
};

const i32 kMaxFolderTreeEntries = 120;
const i32 kShownFolderTreeEntries = 50;
const i32 kFolderTreeBudget = 18000;  // entries listed below one child

void FolderTreeEntryRelease(FolderTreeEntry* entry);
// The folder above root ("C:\Users" gives "C:\"); empty for root of 3 characters or fewer.
NString FolderTreeParent(const char* root);
// Largest first; each position takes the first entry of largest size among those not yet placed.
void SortFolderTreeEntries(FolderTreeEntry* entries, i32 count);
NString FolderTreeJson(const char* root, const char* parent, const FolderTreeEntry* entries, i32 count);
// The reply for a root that cannot be listed.
NString FolderTreeUnlistedJson(const char* root, const char* parent);

// Windows: the reply of zp.folderTree for the argument text ("path").
NString FolderTree(const char* args);
