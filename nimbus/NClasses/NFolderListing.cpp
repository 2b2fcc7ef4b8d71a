#include "NFolderListing.h"

#include "NMemory.h"

namespace {
constexpr u32 kAttributeDirectory = 0x10;
constexpr u32 kAttributeReparse = 0x400;

bool Keep(const NFileAtEntry* entry, void* user) { return FolderListingAdd(static_cast<NFolderListing*>(user), entry); }
}  // namespace

bool FolderListingAdd(NFolderListing* list, const NFileAtEntry* entry) {
  if (list->count == list->capacity) {
    i32 capacity = list->capacity ? list->capacity * 2 : 32;
    u64 n = static_cast<u64>(capacity);
    NString* names = static_cast<NString*>(MemRealloc(list->names, sizeof(NString) * n));
    if (names) list->names = names;
    NFileAtEntry* entries = static_cast<NFileAtEntry*>(MemRealloc(list->entries, sizeof(NFileAtEntry) * n));
    if (entries) list->entries = entries;
    if (!names || !entries) {
      list->failed = true;
      return false;
    }
    // Either array may have moved: every entry points at its name again.
    for (i32 i = 0; i < list->count; ++i) list->entries[i].name = StringData(&list->names[i]);
    list->capacity = capacity;
  }
  i32 i = list->count++;
  list->names[i] = StringFromCStr(entry->name);
  list->entries[i] = *entry;
  list->entries[i].name = StringData(&list->names[i]);
  return true;
}

NListedKind ListedKindOf(const NFileAtEntry* entry) {
  return (entry->attributes & kAttributeReparse)     ? kListedLink
         : (entry->attributes & kAttributeDirectory) ? kListedFolder
                                                     : kListedFile;
}

bool FolderListingRead(NFolderListing* list, const NFileHandle* dir) {
  *list = {};
  return FileAtList(dir, Keep, list) == 0 && !list->failed;
}

void FolderListingRelease(NFolderListing* list) {
  for (i32 i = 0; i < list->count; ++i) StringRelease(&list->names[i]);
  MemFree(list->names);
  MemFree(list->entries);
  *list = {};
}
