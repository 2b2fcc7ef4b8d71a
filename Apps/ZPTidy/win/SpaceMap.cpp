/*
 * Adds up a folder tree's bytes in fixed tables as files are handed in one at a time. After
 * SpaceMapInit, each SpaceMapAddFile charges the file's allocated bytes to its top-level folder
 * and to its extension's category, and offers the file to the large-file table by its size.
 * SpaceMapSort then orders folders and files for output, and SpaceMapRelease frees the texts the
 * map owns. Category totals take in each file, while folder totals leave out files directly in the
 * root and folders refused by a full table, so the two sums can differ.
 */
#include "SpaceMap.h"

#include <string.h>

namespace {
struct FileCategory {
  const char* id;
  const char* name;
  const char* extensions;  // blank-separated, lower case; a type listed twice belongs to the first
};

// The order matches the category indexes, with "other" last at kOtherCategory. "ts" stands under
// both video and code, so a .ts file counts as video.
const FileCategory kCategories[kFileCategoryCount] = {
    {"video", "视频媒体", "mp4 mkv avi mov wmv flv webm m4v ts mpg mpeg"},
    {"image", "图片图像", "jpg jpeg png gif webp bmp tif tiff heic raw psd svg ico"},
    {"audio", "音频音乐", "mp3 flac wav aac ogg m4a wma opus ape alac"},
    {"archive", "压缩与镜像", "zip rar 7z tar gz tgz bz2 xz zst iso dmg pkg msi cab"},
    {"doc", "文档与表格", "pdf doc docx xls xlsx ppt pptx txt md rtf csv epub mobi"},
    {"code", "代码与构建",
     "cpp c cc h hpp py js ts tsx jsx go rs java cs json xml yaml yml sql db sqlite wasm pdb obj lib dll so dylib"},
    {"other", "其它文件", ""},
};

// Every listed extension once, with the first category that lists it, sorted for a binary search.
// An extension is keyed by its (at most 8) bytes, little-endian, zero-padded.
struct ExtensionTable {
  struct Entry {
    u64 key;
    i32 category;
  };
  Entry entries[128];
  i32 count = 0;

  // "ts" gives 0x7374: 't' (0x74) in the low byte, 's' (0x73) above it. n must not exceed 8, or
  // the shift would pass the width of the key.
  static u64 Key(const char* text, size_t n) {
    u64 key = 0;
    for (size_t i = 0; i < n; ++i) key |= static_cast<u64>(static_cast<u8>(text[i])) << (8 * i);
    return key;
  }

  // Lower-bound search: lo ends at the first key not below the wanted one, which is then tested
  // for equality.
  i32 Find(u64 key) const {
    i32 lo = 0, hi = count;
    while (lo < hi) {
      i32 mid = (lo + hi) / 2;
      if (entries[mid].key < key) lo = mid + 1;
      else hi = mid;
    }
    return lo < count && entries[lo].key == key ? lo : -1;
  }

  ExtensionTable() {
    for (i32 c = 0; c < kOtherCategory; ++c)
      for (const char* p = kCategories[c].extensions; *p;) {
        const char* end = strchr(p, ' ');
        size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        u64 key = Key(p, n);
        // Find already runs on the part built so far, so each insertion must leave the entries
        // sorted; it also makes the first category win for a repeated extension.
        if (Find(key) < 0 && count < 128) {
          i32 at = count++;
          while (at > 0 && entries[at - 1].key > key) {
            entries[at] = entries[at - 1];
            --at;
          }
          entries[at] = {key, c};
        }
        if (!end) break;
        p = end + 1;
      }
  }
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The slot of a top-level name, added when new while there is room; -1 when it counts in none.
i32 FolderSlot(NSpaceMap* map, const char* name, i32 length) {
  // Names are compared byte for byte, so two spellings that differ in case take two slots.
  for (i32 i = 0; i < map->folderCount; ++i) {
    NSpaceFolder* f = &map->folders[i];
    if (StringLength(&f->name) == length && memcmp(StringData(&f->name), name, static_cast<size_t>(length)) == 0)
      return i;
  }
  if (map->folderCount >= kSpaceMapFolders) return -1;  // the 65th name met counts in no folder
  NSpaceFolder* f = &map->folders[map->folderCount];
  f->name = StringFromData(name, length);
  f->bytes = 0;
  return map->folderCount++;
}

void AddToFolder(NSpaceMap* map, const char* name, i32 length, u64 allocated) {
  // While the name stays the same the slot search is skipped. A refused name is remembered too,
  // with slot -1, so its next files do not search the full table again.
  const NString* last = &map->lastName;
  if (!(StringLength(last) == length && memcmp(StringData(last), name, static_cast<size_t>(length)) == 0)) {
    map->lastFolder = FolderSlot(map, name, length);
    StringRelease(&map->lastName);
    map->lastName = StringFromData(name, length);
  }
  if (map->lastFolder >= 0) map->folders[map->lastFolder].bytes += allocated;
}

// Fills free slots first, then replaces the smallest kept file. The table stays unordered until
// SpaceMapSort, hence the scan for the minimum.
void KeepLargeFile(NSpaceMap* map, const char* path, i32 pathLength, u64 size, i64 modified) {
  i32 slot = map->fileCount;
  if (slot >= kSpaceMapFiles) {
    slot = 0;
    for (i32 i = 1; i < kSpaceMapFiles; ++i)
      if (map->files[i].size < map->files[slot].size) slot = i;
    // On a tie the file already kept stays.
    if (size <= map->files[slot].size) return;
  } else {
    map->fileCount++;
  }
  NSpaceFile* f = &map->files[slot];
  // Frees the replaced file's path; in a fresh slot this is the null string set by SpaceMapInit.
  StringRelease(&f->path);
  f->path = StringFromData(path, pathLength);
  f->size = size;
  f->modified = modified;
}
}  // namespace

void SpaceMapInit(NSpaceMap* map, i32 rootLength, u64 minimum) {
  memset(map, 0, sizeof(*map));
  for (i32 i = 0; i < kSpaceMapFolders; ++i) map->folders[i].name = StringNull();
  for (i32 i = 0; i < kSpaceMapFiles; ++i) map->files[i].path = StringNull();
  map->rootLength = rootLength;
  map->minimum = minimum ? minimum : kDefaultLargeFileMin;
  map->lastName = StringNull();
  map->lastFolder = -1;
}

void SpaceMapRelease(NSpaceMap* map) {
  for (i32 i = 0; i < kSpaceMapFolders; ++i) StringRelease(&map->folders[i].name);
  for (i32 i = 0; i < kSpaceMapFiles; ++i) StringRelease(&map->files[i].path);
  StringRelease(&map->lastName);
  map->folderCount = map->fileCount = 0;
  map->lastFolder = -1;
}

void SpaceMapAddFile(NSpaceMap* map, const char* path, i32 pathLength, const char* name, u64 allocated, u64 size,
                     i64 modified) {
  if (pathLength > map->rootLength) {
    // With root "C:\data" (7 bytes), "C:\data\a\b.txt" yields the folder "a", while in
    // "C:\data\x.txt" the name runs to the end and no folder is charged. Skipping separators lets
    // the root text end with or without one.
    const char* p = path + map->rootLength;
    const char* end = path + pathLength;
    while (p < end && IsSeparator(*p)) ++p;
    const char* stop = p;
    while (stop < end && !IsSeparator(*stop)) ++stop;
    // Only a file inside a top-level folder counts in one; files directly in the root do not.
    if (stop > p && stop < end) AddToFolder(map, p, static_cast<i32>(stop - p), allocated);
  }
  i32 category = ExtensionCategory(name);
  map->categoryBytes[category] += allocated;
  map->categoryFiles[category] += 1;
  // A file of exactly the minimum size qualifies.
  if (size >= map->minimum) KeepLargeFile(map, path, pathLength, size, modified);
}

void SpaceMapSort(NSpaceMap* map) {
  // The remembered slot does not survive the reordering.
  StringRelease(&map->lastName);
  // With -1 and an empty last name, a file added after sorting looks its folder up again instead
  // of charging whichever folder now has the old slot.
  map->lastFolder = -1;
  // Each pass carries the largest remaining entry up to position i. Only a strictly larger
  // neighbour is swapped, which keeps equal entries in order, and the owned text moves along with
  // its struct.
  for (i32 i = 0; i < map->folderCount; ++i)
    for (i32 j = map->folderCount - 1; j > i; --j)
      if (map->folders[j].bytes > map->folders[j - 1].bytes) {
        NSpaceFolder t = map->folders[j];
        map->folders[j] = map->folders[j - 1];
        map->folders[j - 1] = t;
      }
  for (i32 i = 0; i < map->fileCount; ++i)
    for (i32 j = map->fileCount - 1; j > i; --j)
      if (map->files[j].size > map->files[j - 1].size) {
        NSpaceFile t = map->files[j];
        map->files[j] = map->files[j - 1];
        map->files[j - 1] = t;
      }
}

i32 ExtensionCategory(const char* name) {
  // Only the last extension counts: "a.tar.gz" is looked up as "gz", and "name." falls to other.
  const char* dot = name ? strrchr(name, '.') : nullptr;
  if (!dot || !dot[1]) return kOtherCategory;
  char lower[8];
  size_t n = strlen(dot + 1);
  if (n > sizeof(lower)) return kOtherCategory;  // longer than any listed extension
  for (size_t i = 0; i < n; ++i) {
    char c = dot[1 + i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  // Built on the first call that gets this far and reused afterwards.
  static const ExtensionTable table;
  i32 at = table.Find(ExtensionTable::Key(lower, n));
  return at < 0 ? kOtherCategory : table.entries[at].category;
}

const char* FileCategoryId(i32 index) {
  // An index out of range gives an empty text, not null.
  return index >= 0 && index < kFileCategoryCount ? kCategories[index].id : "";
}

const char* FileCategoryName(i32 index) {
  return index >= 0 && index < kFileCategoryCount ? kCategories[index].name : "";
}
