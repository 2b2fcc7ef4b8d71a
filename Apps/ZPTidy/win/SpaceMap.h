// The space map of a folder: where its bytes are, by top-level folder, by largest file and by file
// category. Fed one file at a time by the scan's walker callback; the tables are fixed in size, so a
// map of any tree stays small. Names and paths are kept whole: a name cut at a byte count could merge
// two folders, split a character, or name another file that the page would then act on.
#pragma once
#include "NClasses/NString.h"

constexpr i32 kSpaceMapFolders = 64;
constexpr i32 kSpaceMapFiles = 64;
constexpr i32 kFileCategoryCount = 7;
constexpr i32 kOtherCategory = 6;
constexpr u64 kDefaultLargeFileMin = 1073741824;  // 1 GiB

struct NSpaceFolder {
  NString name;
  u64 bytes;
};

struct NSpaceFile {
  NString path;
  u64 size;
  i64 modified;
};

struct NSpaceMap {
  NSpaceFolder folders[kSpaceMapFolders];  // the first 64 names met that hold a file, in walk order
  i32 folderCount;
  NSpaceFile files[kSpaceMapFiles];  // the largest files of at least minimum bytes
  i32 fileCount;
  u64 minimum;
  i32 rootLength;  // bytes of the root text; a file's path continues after them
  u64 categoryBytes[kFileCategoryCount];
  u64 categoryFiles[kFileCategoryCount];
  // The top-level name of the last file and its folder's slot (-1: counted in none): a walk meets the
  // files of one folder one after another.
  NString lastName;
  i32 lastFolder;
};

// minimum 0 means 1 GiB.
void SpaceMapInit(NSpaceMap* map, i32 rootLength, u64 minimum);
void SpaceMapRelease(NSpaceMap* map);
// One file: allocated counts in its top-level folder and its category, size decides the large files.
void SpaceMapAddFile(NSpaceMap* map, const char* path, i32 pathLength, const char* name, u64 allocated, u64 size,
                     i64 modified);
// Both tables largest first; equal entries keep their order.
void SpaceMapSort(NSpaceMap* map);

// The category of a file name by the text after its last '.' (ASCII case folded); 6 ("other") for a
// name without one or with an unlisted extension.
i32 ExtensionCategory(const char* name);
const char* FileCategoryId(i32 index);    // "video" .. "other"
const char* FileCategoryName(i32 index);  // the Chinese name, translated for output
