/*
 * Builds the JSON replies for the system-drive overview, the volume list, the space map, the
 * build-output finder and the installer finder. The three scans run a tree walker whose callbacks
 * receive a state struct or the cancel flag as an untyped pointer, so the pointer given to a walk
 * must match the type its callback casts to. The space map gathers results and writes them after
 * the walk, the installer finder writes each hit during the walk, and the build-output finder
 * first collects folders and then walks each one again to size it. Raising the cancel flag makes
 * the callbacks stop the walk, and the reply is still completed with what was found so far.
 */
#include "StorageAnalysis.h"

#include <string.h>

#include "AppText.h"
#include "CleanRules.h"
#include "DriveInfo.h"
#include "EnvExpand.h"
#include "ExcludeList.h"
#include "Exclusions.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NMemory.h"
#include "NClasses/NPath.h"
#include "ReplyAppend.h"
#include "ScanRoots.h"
#include "SpaceMap.h"

const char kDevPurgeNote[] =
    "只找目录名匹配的构建产物, 命中即止 (不进它内部)。源码和配置不在其中 —— 删掉之后重新构建即可恢复。";
const char kInstallerNote[] =
    "下载目录与桌面里 1MB 以上的安装包与镜像文件 (msi/msix/appxbundle/dmg/pkg/iso)。不触碰普通压缩包与绿色程序；"
    "勾选后移入系统回收站。";

namespace {
constexpr u64 kGiB = 1073741824;

const char kStateAttention[] = "系统盘可用空间偏低";
const char kStateNormal[] = "系统盘空间充足";
const char kStateSuggest[] = "系统盘可用空间可以再释放一些";
const char kStateUnknown[] = "未能读取系统盘信息";

// Matched by exact case and on folder names only. A name added here makes DevPurgeDirFilter both
// list such folders and stop descending into them.
const char* const kBuildOutputNames[] = {"node_modules", "__pycache__", ".next", ".nuxt", "Pods", "DerivedData"};
// Relative to the user's home folder and used only when the caller passes no roots. DevPurgeScan
// skips the ones that do not exist.
const char* const kDefaultDevRoots[] = {"Projects", "GitHub", "dev", "Developer", "Documents\\GitHub",
                                        "src",      "Code",   "work", "source\\repos"};
const char* const kInstallerExtensions[] = {"dmg", "pkg", "iso", "msi", "msix", "appxbundle"};

// Modification times are signed but written as unsigned JSON numbers; without this, -1 would come
// out as 18446744073709551615.
i64 NonNegative(i64 t) { return t < 0 ? 0 : t; }

struct SpaceScanState {
  NSpaceMap map;
  NTaskProgress* progress;
  const volatile i32* cancel;
};

struct BuildOutputHit {
  NString path;
  NString name;
  i64 modified;
};

// State of the collecting pass. It is allocated zeroed on the heap, so hitCount starts at 0 and
// truncated at false; the strings in the first hitCount hits must be released before the block is
// freed.
struct DevPurgeState {
  BuildOutputHit hits[kMaxBuildOutputHits];
  i32 hitCount;
  bool truncated;  // more build-output folders were met than the list holds
  const NExcludeSet* excludes;
  const volatile i32* cancel;
};

// out is the reply under construction, and count doubles as the test for whether the next item
// needs a leading comma.
struct InstallerState {
  NString* out;
  i32 count;
  u64 total;
  const NExcludeSet* excludes;
  NTaskProgress* progress;
  const volatile i32* cancel;
};

bool IsBuildOutputName(const char* name) {
  for (const char* n : kBuildOutputNames)
    if (strcmp(name, n) == 0) return true;
  return false;
}

// Folds only A to Z, so the result does not depend on the locale and other bytes must match
// exactly.
bool EqualsNoCaseAscii(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  // The loop ends when either string does, so this is true only if both ended together: "msi"
  // against "msix" compares the terminator with 'x' and fails.
  return *a == *b;
}

// Only the text after the last dot counts: "setup.v2.MSI" matches msi, while "setup.msi.zip" does
// not.
bool IsInstallerName(const char* name) {
  const char* dot = strrchr(name, '.');
  if (!dot) return false;
  for (const char* e : kInstallerExtensions)
    if (EqualsNoCaseAscii(dot + 1, e)) return true;
  return false;
}

void AppendVolume(NString* out, const NDriveInfo* d, const char* systemRoot) {
  AppendJsonText(out, "{\"root\":", d->root);
  AppendJsonText(out, ",\"label\":", d->label);
  AppendJsonText(out, ",\"fs\":", d->fsName);
  AppendJsonU64(out, ",\"total\":", d->total);
  AppendJsonU64(out, ",\"free\":", d->freeToCaller);
  AppendJsonSizeText(out, ",\"totalText\":", d->total);
  AppendJsonSizeText(out, ",\"freeText\":", d->freeToCaller);
  AppendJsonInt(out, ",\"type\":", d->type);
  // Compares the root text byte for byte, so it relies on ListDrives and SystemDriveRoot spelling
  // a root the same way.
  AppendJsonBool(out, ",\"system\":", strcmp(d->root, systemRoot) == 0);
  StringAppendChar(out, '}');
}

// Continues an object the caller has opened: the output starts with a comma, and the caller writes
// the final brace. The map should be sorted beforehand, since entries are written in stored order.
void AppendSpaceMap(NString* out, const NSpaceMap* map, const char* root, const NWalkStats* stats) {
  StringAppendCStr(out, ",\"dirs\":[");
  for (i32 i = 0; i < map->folderCount; ++i) {
    const NSpaceFolder* f = &map->folders[i];
    // The map keeps only folder names, so the full path is rebuilt from the scanned root.
    NString path = PathJoin(root, StringData(&f->name));
    AppendJsonText(out, i ? ",{\"name\":" : "{\"name\":", StringData(&f->name));
    AppendJsonText(out, ",\"path\":", StringData(&path));
    AppendJsonU64(out, ",\"bytes\":", f->bytes);
    AppendJsonSizeText(out, ",\"sizeText\":", f->bytes);
    StringAppendChar(out, '}');
    StringRelease(&path);
  }
  StringAppendCStr(out, "],\"files\":[");
  for (i32 i = 0; i < map->fileCount; ++i) {
    const NSpaceFile* f = &map->files[i];
    AppendJsonText(out, i ? ",{\"path\":" : "{\"path\":", StringData(&f->path));
    AppendJsonU64(out, ",\"bytes\":", f->size);
    AppendJsonU64(out, ",\"mtime\":", static_cast<u64>(NonNegative(f->modified)));
    AppendJsonSizeText(out, ",\"sizeText\":", f->size);
    StringAppendChar(out, '}');
  }
  StringAppendCStr(out, "],\"categories\":[");
  for (i32 i = 0; i < kFileCategoryCount; ++i) {
    const char* name = AppTranslate(FileCategoryName(i));
    u64 bytes = map->categoryBytes[i];
    AppendJsonText(out, i ? ",{\"id\":" : "{\"id\":", FileCategoryId(i));
    AppendJsonText(out, ",\"name\":", name);
    AppendJsonText(out, ",\"label\":", name);
    AppendJsonU64(out, ",\"bytes\":", bytes);
    AppendJsonSizeText(out, ",\"sizeText\":", bytes);
    AppendJsonU64(out, ",\"files\":", map->categoryFiles[i]);
    // Whole percent of the allocated bytes walked, rounded down: 100 of 300 bytes gives 33. A walk
    // that found nothing gives 0 instead of dividing by zero.
    AppendJsonU64(out, ",\"pct\":", stats->allocatedBytes ? bytes * 100 / stats->allocatedBytes : 0);
    StringAppendChar(out, '}');
  }
  AppendJsonU64(out, "],\"stats\":{\"files\":", stats->files);
  AppendJsonU64(out, ",\"dirs\":", stats->directories);
  AppendJsonU64(out, ",\"bytes\":", stats->allocatedBytes);
  AppendJsonU64(out, ",\"denied\":", stats->errors);
  AppendJsonU64(out, ",\"reparse\":", stats->skippedReparse);
  AppendJsonU64(out, ",\"cloud\":", stats->placeholders);
  StringAppendChar(out, '}');
}

// Sizes one build-output folder and writes its item; returns its size.
u64 AppendBuildOutput(NString* out, const BuildOutputHit* hit, bool first, const volatile i32* cancel) {
  NTreeWalker walker;
  WalkerInit(&walker);
  // The visitor only checks for cancellation; the sizes come from the walker's own statistics. A
  // walk cancelled midway therefore yields the size counted up to that point.
  WalkTree(&walker, StringData(&hit->path), WalkStopCheck, const_cast<i32*>(cancel));
  const NWalkStats* stats = WalkerStats(&walker);
  // Falls back to the logical size when the walk reports no allocated bytes, so a folder with
  // content is not shown as empty.
  u64 size = stats->allocatedBytes ? stats->allocatedBytes : stats->bytes;
  AppendJsonText(out, first ? "{\"path\":" : ",{\"path\":", StringData(&hit->path));
  AppendJsonText(out, ",\"name\":", StringData(&hit->name));
  AppendJsonU64(out, ",\"size\":", size);
  AppendJsonSizeText(out, ",\"sizeText\":", size);
  AppendJsonU64(out, ",\"files\":", stats->files);
  AppendJsonU64(out, ",\"mtime\":", static_cast<u64>(NonNegative(hit->modified)));
  StringAppendChar(out, '}');
  return size;
}
}  // namespace

NString UserHomeDir() { return ExpandPathTemplate("%USERPROFILE%"); }

NString Overview() {
  NString root = SystemDriveRoot();
  NDriveInfo info = {};
  bool known = VolumeInfoForPath(StringData(&root), &info);
  u64 free = known ? info.freeToCaller : 0, total = known ? info.total : 0;
  const char* state = "unknown";
  const char* headline = kStateUnknown;
  u64 percent = 0;
  // A volume that was read but reports a total of 0 stays "unknown", which also keeps the division
  // below from failing.
  if (known && total > 0) {
    percent = free * 100 / total;
    // Either limit is enough for attention: 8 GiB free of 32 GiB is 25 percent, yet below 10 GiB.
    // With 60 GiB free of 500 GiB the result is 12 percent and "suggest"; from 20 percent on it is
    // "normal". The size test rounds down to whole GiB.
    if (percent < 10 || free / kGiB < 10) state = "attention", headline = kStateAttention;
    else if (percent >= 20) state = "normal", headline = kStateNormal;
    else state = "suggest", headline = kStateSuggest;
  }
  i32 rules = 0;
  // Called only for the number of rules it stores in its argument; the table itself is not used.
  GetRuleTable(&rules);
  NString out = StringNull();
  AppendJsonText(&out, "{\"state\":", state);
  AppendJsonText(&out, ",\"headline\":", AppTranslate(headline));
  AppendJsonText(&out, ",\"systemRoot\":", StringData(&root));
  AppendJsonBool(&out, ",\"known\":", known);
  AppendJsonU64(&out, ",\"free\":", free);
  AppendJsonU64(&out, ",\"total\":", total);
  AppendJsonSizeText(&out, ",\"freeText\":", free);
  AppendJsonSizeText(&out, ",\"totalText\":", total);
  AppendJsonU64(&out, ",\"freePercent\":", percent);
  AppendJsonInt(&out, ",\"ruleCount\":", rules);
  StringAppendChar(&out, '}');
  StringRelease(&root);
  return out;
}

NString ListVolumes() {
  NDriveInfo* drives = static_cast<NDriveInfo*>(MemCalloc(32, sizeof(NDriveInfo)));
  // If the allocation fails, the reply is a valid object with an empty volume list rather than an
  // error.
  u32 count = drives ? ListDrives(drives, 32) : 0;
  NString root = SystemDriveRoot();
  NString out = StringFromCStr("{\"volumes\":[");
  for (u32 i = 0; i < count; ++i) {
    if (i) StringAppendChar(&out, ',');
    AppendVolume(&out, &drives[i], StringData(&root));
  }
  AppendJsonText(&out, "],\"systemRoot\":", StringData(&root));
  StringAppendChar(&out, '}');
  StringRelease(&root);
  MemFree(drives);
  return out;
}

// Returns false only to stop the scan. Folders and placeholder files return true, so the walk goes
// on, but they add nothing to the map or the progress.
bool SpaceScanVisit(const NWalkEntry* entry, void* user) {
  SpaceScanState* s = static_cast<SpaceScanState*>(user);
  if (TaskCancelled(s->cancel)) return false;
  CountScanPumpVisit();
  if (entry->isDirectory || entry->isPlaceholder) return true;
  SpaceMapAddFile(&s->map, StringData(&entry->path), StringLength(&entry->path), StringData(&entry->name),
                  entry->allocated, entry->size, entry->modified);
  ProgressAdd(s->progress, entry->allocated, 1);
  return true;
}

NString SpaceScan(const char* root, u64 minimum, NTaskProgress* progress, const volatile i32* cancel) {
  if (!root || !*root) return StringFromCStr("{\"error\":\"empty root\"}");
  ProgressBegin(progress);
  ProgressSetCurrent(progress, root);
  // Zeroed heap memory, because the state holds the whole space map. The map has its own release
  // call, which must come before MemFree below.
  SpaceScanState* s = static_cast<SpaceScanState*>(MemCalloc(1, sizeof(SpaceScanState)));
  if (!s) return StringFromCStr("{\"error\":\"oom\"}");
  // The map is told the length of the root text, so it can tell where the part of a path below the
  // root begins.
  SpaceMapInit(&s->map, static_cast<i32>(strlen(root)), minimum);
  s->progress = progress;
  s->cancel = cancel;
  NTreeWalker walker;
  WalkerInit(&walker);
  bool ok = WalkTree(&walker, root, SpaceScanVisit, s);
  bool cancelled = TaskCancelled(cancel);
  // State 3 reports a cancelled scan and 2 a finished one; the flag is read once above so that the
  // progress and the reply agree.
  ProgressSetState(progress, cancelled ? 3 : 2, 100);
  SpaceMapSort(&s->map);
  NString out = StringNull();
  AppendJsonText(&out, "{\"root\":", root);
  AppendJsonBool(&out, ",\"ok\":", ok);
  AppendJsonBool(&out, ",\"cancelled\":", cancelled);
  AppendSpaceMap(&out, &s->map, root, WalkerStats(&walker));
  StringAppendChar(&out, '}');
  SpaceMapRelease(&s->map);
  MemFree(s);
  return out;
}

// Visitor for the collecting pass of DevPurgeScan. It ignores the entries, because the matching is
// done in DevPurgeDirFilter; it keeps the cancel check and the pump call running.
bool PumpOnlyVisit(const NWalkEntry*, void* cancel) {
  if (TaskCancelled(static_cast<const volatile i32*>(cancel))) return false;
  CountScanPumpVisit();
  return true;
}

bool WalkStopCheck(const NWalkEntry*, void* cancel) { return !TaskCancelled(static_cast<const volatile i32*>(cancel)); }

// Decides whether the walker enters a folder, and records matches on the way. An excluded
// build-output folder is neither listed nor entered, so nothing nested inside it turns up either.
bool DevPurgeDirFilter(const NWalkEntry* entry, void* user) {
  DevPurgeState* s = static_cast<DevPurgeState*>(user);
  if (!IsBuildOutputName(StringData(&entry->name))) return true;
  if (!ExcludeSetHasPath(s->excludes, StringData(&entry->path))) {
    if (s->hitCount < kMaxBuildOutputHits) {
      BuildOutputHit* hit = &s->hits[s->hitCount++];
      hit->path = StringCopy(&entry->path);
      hit->name = StringCopy(&entry->name);
      hit->modified = entry->modified;
    } else {
      // The walk goes on past a full list; only the flag tells the page that more folders exist.
      s->truncated = true;
    }
  }
  return false;  // a build output is never entered
}

NString DevPurgeScan(const char* rootsText, NTaskProgress* progress, const volatile i32* cancel) {
  NString roots[kMaxScanRoots];
  i32 rootCount = 0;
  NString home = UserHomeDir();
  if (rootsText && *rootsText) {
    rootCount = SplitScanRoots(rootsText, roots, kMaxScanRoots);
  } else if (StringLength(&home) > 0) {
    // This loop has no bound check, so kMaxScanRoots must not be smaller than the number of names
    // in kDefaultDevRoots, currently 9.
    for (const char* name : kDefaultDevRoots) roots[rootCount++] = PathJoin(StringData(&home), name);
  }
  ProgressBegin(progress);
  ProgressSetState(progress, 1, 10);
  NExcludeSet* excludes = static_cast<NExcludeSet*>(MemCalloc(1, sizeof(NExcludeSet)));
  DevPurgeState* s = static_cast<DevPurgeState*>(MemCalloc(1, sizeof(DevPurgeState)));
  // Either allocation may have succeeded, so both pointers are freed, along with the root strings
  // built above.
  if (!excludes || !s) {
    MemFree(excludes);
    MemFree(s);
    for (i32 i = 0; i < rootCount; ++i) StringRelease(&roots[i]);
    StringRelease(&home);
    return StringFromCStr("{\"error\":\"oom\"}");
  }
  ExcludeSetInit(excludes);
  ExcludeSetLoad(excludes);
  s->excludes = excludes;
  s->cancel = cancel;
  for (i32 i = 0; i < rootCount && !TaskCancelled(cancel); ++i) {
    if (!IsDirectory(StringData(&roots[i]))) continue;
    ProgressSetCurrent(progress, StringData(&roots[i]));
    NTreeWalker walker;
    WalkerInit(&walker);
    WalkerSetMaxDepth(&walker, 5);
    // The filter receives the state struct, while the visitor on the next line receives the cancel
    // flag. Swapping the two pointers would compile and break both casts.
    WalkerSetCallbacks(&walker, DevPurgeDirFilter, s);
    WalkTree(&walker, StringData(&roots[i]), PumpOnlyVisit, const_cast<i32*>(cancel));
  }
  NString out = StringFromCStr("{\"items\":[");
  u64 total = 0;
  i32 written = 0;
  for (i32 k = 0; k < s->hitCount && !TaskCancelled(cancel); ++k) {
    // Sizing fills the range from 20 percent up: hit 50 of 200 shows 50 * 80 / 200 + 20 = 40.
    ProgressSetState(progress, 1, k * 80 / (s->hitCount > 0 ? s->hitCount : 1) + 20);
    ProgressSetCurrent(progress, StringData(&s->hits[k].path));
    CountScanPumpVisit();
    total += AppendBuildOutput(&out, &s->hits[k], written == 0, cancel);
    ++written;
  }
  ProgressSetState(progress, 2, 100);
  // Reports the items written, which is fewer than hitCount when the sizing pass was cancelled.
  AppendJsonInt(&out, "],\"count\":", written);
  AppendJsonU64(&out, ",\"total\":", total);
  AppendJsonSizeText(&out, ",\"totalText\":", total);
  AppendJsonText(&out, ",\"note\":", AppTranslate(kDevPurgeNote));
  AppendJsonBool(&out, ",\"truncated\":", s->truncated);
  StringAppendChar(&out, '}');
  for (i32 k = 0; k < s->hitCount; ++k) {
    StringRelease(&s->hits[k].path);
    StringRelease(&s->hits[k].name);
  }
  ExcludeSetRelease(excludes);
  MemFree(excludes);
  MemFree(s);
  for (i32 i = 0; i < rootCount; ++i) StringRelease(&roots[i]);
  StringRelease(&home);
  return out;
}

bool InstallerVisit(const NWalkEntry* entry, void* user) {
  InstallerState* s = static_cast<InstallerState*>(user);
  if (TaskCancelled(s->cancel)) return false;
  CountScanPumpVisit();
  if (entry->isDirectory || entry->isPlaceholder) return true;
  // The limit applies to allocated size, not logical size: a file needs at least 1048576 allocated
  // bytes to be listed.
  if (!IsInstallerName(StringData(&entry->name)) || entry->allocated < kInstallerMinBytes) return true;
  if (ExcludeSetHasPath(s->excludes, StringData(&entry->path))) return true;
  AppendJsonText(s->out, s->count ? ",{\"path\":" : "{\"path\":", StringData(&entry->path));
  AppendJsonText(s->out, ",\"name\":", StringData(&entry->name));
  AppendJsonU64(s->out, ",\"size\":", entry->allocated);
  AppendJsonSizeText(s->out, ",\"sizeText\":", entry->allocated);
  AppendJsonU64(s->out, ",\"mtime\":", static_cast<u64>(NonNegative(entry->modified)));
  StringAppendChar(s->out, '}');
  s->count++;
  s->total += entry->allocated;
  ProgressAdd(s->progress, entry->allocated, 1);
  return true;
}

NString InstallerScan(NTaskProgress* progress, const volatile i32* cancel) {
  NString out = StringFromCStr("{\"items\":[");
  NExcludeSet* excludes = static_cast<NExcludeSet*>(MemCalloc(1, sizeof(NExcludeSet)));
  if (!excludes) {
    StringRelease(&out);
    return StringFromCStr("{\"error\":\"oom\"}");
  }
  ExcludeSetInit(excludes);
  ExcludeSetLoad(excludes);
  InstallerState s = {&out, 0, 0, excludes, progress, cancel};
  NString home = UserHomeDir();
  const char* const folders[] = {"Downloads", "Desktop"};
  // The loop does not test the cancel flag itself; after a cancellation InstallerVisit ends the
  // next walk at its first entry. Without a home folder nothing is scanned and the list stays
  // empty.
  for (i32 i = 0; i < 2 && StringLength(&home) > 0; ++i) {
    NString folder = PathJoin(StringData(&home), folders[i]);
    if (IsDirectory(StringData(&folder))) {
      NTreeWalker walker;
      WalkerInit(&walker);
      WalkerSetMaxDepth(&walker, 2);
      WalkTree(&walker, StringData(&folder), InstallerVisit, &s);
    }
    StringRelease(&folder);
  }
  AppendJsonInt(&out, "],\"count\":", s.count);
  AppendJsonU64(&out, ",\"total\":", s.total);
  AppendJsonSizeText(&out, ",\"totalText\":", s.total);
  AppendJsonText(&out, ",\"note\":", AppTranslate(kInstallerNote));
  StringAppendChar(&out, '}');
  StringRelease(&home);
  ExcludeSetRelease(excludes);
  MemFree(excludes);
  return out;
}

NString ZpOverviewReply(const char*) { return Overview(); }
NString ZpVolumesReply(const char*) { return ListVolumes(); }

// The minimum is passed on unchanged, so 0 keeps its meaning of the default limit.
NString ZpSpaceScanTask(const char* root, i64 minimum, NTaskProgress* progress, const volatile i32* cancel) {
  return SpaceScan(root, static_cast<u64>(minimum), progress, cancel);
}

NString ZpDevPurgeTask(const char* roots, NTaskProgress* progress, const volatile i32* cancel) {
  return DevPurgeScan(roots, progress, cancel);
}

NString ZpInstallersTask(NTaskProgress* progress, const volatile i32* cancel) { return InstallerScan(progress, cancel); }
