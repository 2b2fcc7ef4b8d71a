// fuzz-option: link:zptidy_app
// The storage analyses' readers of outside text on arbitrary bytes: the build-output root list, file
// names and paths fed to the space map (any root length), the system-drive rule paths and suffixes.
// Beyond memory safety: a space-map folder name is always a whole piece of the path between separators.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "CDriveRules.h"
#include "NClasses/NRuntime.h"
#include "ScanRoots.h"
#include "SpaceMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = RuntimeInitMainThread();
  (void)started;
  if (size < 1 || size > 16384) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* c = text.c_str();

  NString roots[kMaxScanRoots];
  i32 n = SplitScanRoots(c, roots, kMaxScanRoots);
  for (i32 i = 0; i < n; ++i) {
    if (StringLength(&roots[i]) == 0) abort();
    StringRelease(&roots[i]);
  }
  NString pieces[kCDriveMaxPaths];
  n = SplitRulePaths(c, pieces);
  for (i32 i = 0; i < n; ++i) StringRelease(&pieces[i]);
  i32 category = ExtensionCategory(c);
  if (category < 0 || category >= kFileCategoryCount) abort();
  (void)NameHasSuffix(c, ".vhdx");

  NSpaceMap map;
  i32 rootLength = static_cast<i32>(data[0] % 64);
  SpaceMapInit(&map, rootLength, 1);
  i32 length = static_cast<i32>(strlen(c));
  SpaceMapAddFile(&map, c, length, c, 1, 1, 0);
  SpaceMapAddFile(&map, c, length, c, 2, 2, 0);
  for (i32 i = 0; i < map.folderCount; ++i) {
    const NString* name = &map.folders[i].name;
    if (StringLength(name) == 0 || strchr(StringData(name), '\\') || strchr(StringData(name), '/')) abort();
  }
  SpaceMapSort(&map);
  SpaceMapRelease(&map);
  return 0;
}
