#include "FolderTree.h"

#include <string.h>

#include "NClasses/NPath.h"
#include "ReplyText.h"
#include "SizeText.h"

void FolderTreeEntryRelease(FolderTreeEntry* entry) {
  StringRelease(&entry->name);
  StringRelease(&entry->path);
  StringRelease(&entry->junctionTarget);
  memset(entry, 0, sizeof *entry);
}

NString FolderTreeParent(const char* root) {
  if (!root || strlen(root) <= 3) return StringNull();
  NString parent = PathDirName(root);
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
      FolderTreeEntry t = entries[i];
      entries[i] = entries[best];
      entries[best] = t;
    }
  }
}

namespace {
void AppendText(NString* out, const char* key, const char* value) {
  StringAppendCStr(out, ",\"");
  StringAppendCStr(out, key);
  StringAppendCStr(out, "\":\"");
  NString escaped = EscapeJsonText(value);
  StringAppend(out, &escaped);
  StringRelease(&escaped);
  StringAppendChar(out, '"');
}

void AppendNumber(NString* out, const char* key, u64 value) {
  StringAppendCStr(out, ",\"");
  StringAppendCStr(out, key);
  StringAppendCStr(out, "\":");
  NString n = U64ToText(value);
  StringAppend(out, &n);
  StringRelease(&n);
}

void AppendSize(NString* out, const char* key, u64 value) {
  char text[32];
  FormatSize(value, text, sizeof text);
  AppendText(out, key, text);
}
}  // namespace

NString FolderTreeJson(const char* root, const char* parent, const FolderTreeEntry* entries, i32 count) {
  u64 total = 0;
  for (i32 i = 0; i < count; ++i) total += entries[i].sizeBytes;
  NString out = StringFromCStr("{\"supported\":true");
  AppendText(&out, "root", root);
  AppendText(&out, "parent", parent);
  AppendNumber(&out, "totalBytes", total);
  AppendSize(&out, "totalText", total);
  StringAppendCStr(&out, ",\"items\":[");
  for (i32 i = 0; i < count && i < kShownFolderTreeEntries; ++i) {
    const FolderTreeEntry& e = entries[i];
    StringAppendCStr(&out, i ? ",{\"name\":\"" : "{\"name\":\"");
    NString name = EscapeJsonText(StringData(&e.name));
    StringAppend(&out, &name);
    StringRelease(&name);
    StringAppendChar(&out, '"');
    AppendText(&out, "path", StringData(&e.path));
    StringAppendCStr(&out, e.isDir ? ",\"isDir\":true" : ",\"isDir\":false");
    StringAppendCStr(&out, e.isJunction ? ",\"isJunction\":true" : ",\"isJunction\":false");
    AppendText(&out, "junctionTarget", StringData(&e.junctionTarget));
    AppendNumber(&out, "sizeBytes", e.sizeBytes);
    AppendSize(&out, "sizeText", e.sizeBytes);
    AppendNumber(&out, "fileCount", e.fileCount);
    AppendNumber(&out, "pct", total ? e.sizeBytes * 100 / total : 0);
    StringAppendChar(&out, '}');
  }
  StringAppendCStr(&out, "]}");
  return out;
}

NString FolderTreeUnlistedJson(const char* root, const char* parent) {
  NString out = StringFromCStr("{\"supported\":true");
  AppendText(&out, "root", root);
  AppendText(&out, "parent", parent);
  StringAppendCStr(&out, ",\"totalBytes\":0,\"items\":[]}");
  return out;
}
