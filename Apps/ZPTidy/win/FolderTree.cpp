/*
 * Orders the measured children of a folder by size and writes them as the JSON reply, without
 * calling the system. Entries must be sorted before FolderTreeJson runs, because it writes the
 * leading ones in array order. A root that could not be listed gets the same basic shape with no
 * items.
 */
#include "FolderTree.h"

#include <string.h>

#include "NClasses/NPath.h"
#include "ReplyAppend.h"

void FolderTreeEntryRelease(FolderTreeEntry* entry) {
  StringRelease(&entry->name);
  StringRelease(&entry->path);
  StringRelease(&entry->junctionTarget);
  // The cleared entry can be filled again: FolderTree reuses the slot of a dropped entry, and
  // FillEntry counts on zeros in the fields it does not set.
  memset(entry, 0, sizeof *entry);
}

NString FolderTreeParent(const char* root) {
  if (!root || strlen(root) <= 3) return StringNull();
  NString parent = PathDirName(root);
  // "C:" alone would mean the current folder of that drive, so the root gets its separator back.
  if (StringLength(&parent) == 2 && StringData(&parent)[1] == ':') StringAppendChar(&parent, '\\');
  return parent;
}

void SortFolderTreeEntries(FolderTreeEntry* entries, i32 count) {
  for (i32 i = 0; i < count; ++i) {
    i32 best = i;
    for (i32 j = i + 1; j < count; ++j) {
      if (entries[j].sizeBytes > entries[best].sizeBytes) best = j;
    }
    if (best != i) {
      // Plain struct copies move the strings along with their entry. Each string still has one
      // owner afterwards, so nothing is released here.
      FolderTreeEntry t = entries[i];
      entries[i] = entries[best];
      entries[best] = t;
    }
  }
}

NString FolderTreeJson(const char* root, const char* parent, const FolderTreeEntry* entries, i32 count) {
  u64 total = 0;
  // The total covers all count entries, also those beyond the shown limit, so the shown
  // percentages can add up to less than 100.
  for (i32 i = 0; i < count; ++i) total += entries[i].sizeBytes;
  NString out = StringFromCStr("{\"supported\":true");
  AppendJsonText(&out, ",\"root\":", root);
  AppendJsonText(&out, ",\"parent\":", parent);
  AppendJsonU64(&out, ",\"totalBytes\":", total);
  AppendJsonSizeText(&out, ",\"totalText\":", total);
  StringAppendCStr(&out, ",\"items\":[");
  for (i32 i = 0; i < count && i < kShownFolderTreeEntries; ++i) {
    const FolderTreeEntry& e = entries[i];
    AppendJsonText(&out, i ? ",{\"name\":" : "{\"name\":", StringData(&e.name));
    AppendJsonText(&out, ",\"path\":", StringData(&e.path));
    AppendJsonBool(&out, ",\"isDir\":", e.isDir);
    AppendJsonBool(&out, ",\"isJunction\":", e.isJunction);
    AppendJsonText(&out, ",\"junctionTarget\":", StringData(&e.junctionTarget));
    AppendJsonU64(&out, ",\"sizeBytes\":", e.sizeBytes);
    AppendJsonSizeText(&out, ",\"sizeText\":", e.sizeBytes);
    AppendJsonU64(&out, ",\"fileCount\":", e.fileCount);
    // Whole percent, rounded down: 1 byte of 3 gives 33. The test avoids dividing by zero when all
    // entries are empty.
    AppendJsonU64(&out, ",\"pct\":", total ? e.sizeBytes * 100 / total : 0);
    StringAppendChar(&out, '}');
  }
  StringAppendCStr(&out, "]}");
  return out;
}

NString FolderTreeUnlistedJson(const char* root, const char* parent) {
  NString out = StringFromCStr("{\"supported\":true");
  AppendJsonText(&out, ",\"root\":", root);
  AppendJsonText(&out, ",\"parent\":", parent);
  StringAppendCStr(&out, ",\"totalBytes\":0,\"items\":[]}");
  return out;
}
