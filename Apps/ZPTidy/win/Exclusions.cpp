/*
 * Keeps one parsed copy of the exclusion list in g_cache and answers queries from it. The readers
 * work out the file path, take ExcludeCacheLock, let Refresh reload when needed, and then copy or
 * match entries before the lock is let go. Edits work on a private copy instead: AddExclude and
 * RemoveExclude get it through LoadExcludes, change it and hand the whole list to SaveExcludes,
 * which replaces the file and marks the cache stale. Refresh and Reload take no lock themselves,
 * so they must be called with it held.
 */
#include <string.h>

#include "AppLocks.h"
#include "DataFolder.h"
#include "Exclusions.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "PathCompare.h"
#include "ReplyAppend.h"

namespace {
// Every field is read and written under ExcludeCacheLock().
struct ExcludeCache {
  // The path the entries were loaded for; a different path makes Refresh load again.
  NString filePath;
  i32 count;  // -1: not loaded
  u32 refused;  // the data folder or the file was refused (a link in its place) when last loaded
  NString entries[kMaxExcludes];
  NString expanded[kMaxExcludes];  // path entries only
  u8 isPath[kMaxExcludes];
};

// The count of -1 makes the first Refresh load the file; 0 would pass for a loaded, empty list.
ExcludeCache g_cache = {{nullptr}, -1, 0, {}, {}, {}};

void ClearEntries() {
  for (i32 i = 0; i < kMaxExcludes; ++i) {
    StringRelease(&g_cache.entries[i]);
    StringRelease(&g_cache.expanded[i]);
  }
}

// Replaces the whole cache. The count becomes 0 before the file is read, so a failed read leaves a
// valid empty list that is not tried again on every query.
void Reload(const NString* path) {
  ClearEntries();
  StringRelease(&g_cache.filePath);
  g_cache.filePath = StringCopy(path);
  g_cache.count = 0;
  // Read through the data folder's handle: a link in the file's place (or on the way) is refused, so the
  // list never shows the lines of a file elsewhere.
  NHeldFolder data;
  HeldFolderInit(&data);
  NByteArray bytes = BytesEmpty();
  g_cache.refused = DataFolderOpen(&data);
  if (g_cache.refused == 0) {
    u32 error = HeldFolderReadFile(&data, kExcludesFileName, kMaxExcludeFileBytes, &bytes);
    // Other read errors leave refused at 0, so ListExcludes reports no error for them.
    if (error == kHeldFolderChanged || error == kHeldFolderNotFolder) g_cache.refused = error;
  }
  if (BytesSize(&bytes) > 0) {
    g_cache.count = ParseExcludeText(reinterpret_cast<const char*>(BytesData(&bytes)), static_cast<i32>(BytesSize(&bytes)),
                                     g_cache.entries);
  }
  BytesRelease(&bytes);
  HeldFolderRelease(&data);
  for (i32 i = 0; i < g_cache.count; ++i) {
    const char* entry = StringData(&g_cache.entries[i]);
    g_cache.isPath[i] = IsPathEntry(entry) ? 1 : 0;
    // Expanded once per load, so that a query costs just a prefix comparison for each path entry.
    if (g_cache.isPath[i]) g_cache.expanded[i] = ExpandExcludePath(entry);
  }
}

// Brings the cache up to date for the list at path; the caller holds the lock.
void Refresh(const NString* path) {
  if (g_cache.count >= 0 && StringEquals(&g_cache.filePath, path)) return;
  Reload(path);
}
}  // namespace

NString ExcludesFilePath() { return DataFilePath(kExcludesFileName); }

i32 LoadExcludes(NString* out, i32 max) {
  NString path = ExcludesFilePath();
  NMutexScope lock(ExcludeCacheLock());
  Refresh(&path);
  StringRelease(&path);
  i32 n = g_cache.count < max ? g_cache.count : max;
  // The copies overwrite the slots of out without releasing them, so the caller passes empty
  // strings. With a null out the cache is still refreshed, but 0 is returned.
  for (i32 i = 0; out && i < n; ++i) out[i] = StringCopy(&g_cache.entries[i]);
  return out ? n : 0;
}

bool IsPathExcluded(const char* path) {
  if (!path || !*path) return false;
  NString file = ExcludesFilePath();
  NMutexScope lock(ExcludeCacheLock());
  Refresh(&file);
  StringRelease(&file);
  for (i32 i = 0; i < g_cache.count; ++i) {
    if (g_cache.isPath[i] && PathHasPrefix(path, StringData(&g_cache.expanded[i]))) return true;
  }
  return false;
}

bool IsRuleExcluded(const char* id) {
  if (!id || !*id) return false;
  NString file = ExcludesFilePath();
  NMutexScope lock(ExcludeCacheLock());
  Refresh(&file);
  StringRelease(&file);
  for (i32 i = 0; i < g_cache.count; ++i) {
    if (!g_cache.isPath[i] && StringCompareCStr(&g_cache.entries[i], id) == 0) return true;
  }
  return false;
}

void ExcludeSetLoad(NExcludeSet* set) {
  ExcludeSetInit(set);
  NString file = ExcludesFilePath();
  NMutexScope lock(ExcludeCacheLock());
  Refresh(&file);
  StringRelease(&file);
  // Needs no room check: at most 256 cached entries are split between two arrays of 256 slots
  // each.
  for (i32 i = 0; i < g_cache.count; ++i) {
    if (g_cache.isPath[i]) {
      set->paths[set->pathCount++] = StringCopy(&g_cache.expanded[i]);
    } else {
      set->rules[set->ruleCount++] = StringCopy(&g_cache.entries[i]);
    }
  }
}

NString ListExcludes() {
  NString entries[kMaxExcludes] = {};
  i32 n = LoadExcludes(entries, kMaxExcludes);
  u32 refused = 0;
  {
    // LoadExcludes gave up the lock when it returned, so it is taken again to read the flag.
    NMutexScope lock(ExcludeCacheLock());
    refused = g_cache.refused;
  }
  NString json = ExcludeListJson(entries, n);
  for (i32 i = 0; i < n; ++i) StringRelease(&entries[i]);
  // The closing brace is cut off and put back after the extra field: {"items":[],"count":0}
  // becomes {"items":[],"count":0,"error":...}.
  if (refused != 0 && StringLength(&json) > 0) {
    // The list as read (empty) and why.
    NString body = StringLeft(&json, StringLength(&json) - 1);
    NString why = DataFolderRefusal(refused);
    AppendJsonText(&body, ",\"error\":", StringData(&why));
    StringAppendChar(&body, '}');
    StringRelease(&why);
    StringRelease(&json);
    json = body;
  }
  return json;
}

bool SaveExcludes(const NString* entries, i32 count) {
  NString text = StringNull();
  for (i32 i = 0; entries && i < count; ++i) {
    if (StringLength(&entries[i]) == 0) continue;
    StringAppend(&text, &entries[i]);
    StringAppendChar(&text, '\n');
  }
  NHeldFolder data;
  HeldFolderInit(&data);
  bool ok = DataFolderOpen(&data) == 0 &&
            HeldFolderReplaceFile(&data, kExcludesFileName, StringData(&text), static_cast<u32>(StringLength(&text))) == 0;
  HeldFolderRelease(&data);
  StringRelease(&text);
  {
    NMutexScope lock(ExcludeCacheLock());
    // Done after a failed write too, so that the next query shows what the file really holds.
    g_cache.count = -1;
  }
  return ok;
}

bool AddExclude(const char* text) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p) {
    // The file has one entry per line, so "a\nb" would come back as two entries. A line break at
    // the end is refused as well, although TrimEntry would strip it.
    if (*p == '\r' || *p == '\n') return false;
  }
  NString e = TrimEntry(text, static_cast<i32>(strlen(text)));
  // A line starting with '#' is skipped as a comment when the file is parsed, so such an entry
  // would never show up in the list.
  if (StringLength(&e) == 0 || StringData(&e)[0] == '#') {
    StringRelease(&e);
    return false;
  }
  NString entries[kMaxExcludes + 1] = {};
  i32 n = LoadExcludes(entries, kMaxExcludes);
  bool result;
  bool listed = false;
  for (i32 i = 0; i < n && !listed; ++i) listed = PathEqualsNoCase(StringData(&entries[i]), StringData(&e));
  if (listed) {
    result = true;
  } else if (n >= kMaxExcludes) {
    result = false;
  } else {
    entries[n++] = StringCopy(&e);
    result = SaveExcludes(entries, n);
  }
  for (i32 i = 0; i < n; ++i) StringRelease(&entries[i]);
  StringRelease(&e);
  return result;
}

bool RemoveExclude(const char* text) {
  if (!text || !*text) return false;
  NString e = TrimEntry(text, static_cast<i32>(strlen(text)));
  if (StringLength(&e) == 0) {
    StringRelease(&e);
    return false;
  }
  NString entries[kMaxExcludes] = {};
  i32 n = LoadExcludes(entries, kMaxExcludes);
  i32 kept = 0;
  for (i32 i = 0; i < n; ++i) {
    // Every match is dropped, not just the first, so entries that differ only in case go together.
    bool drop = StringEquals(&entries[i], &e) || PathEqualsNoCase(StringData(&entries[i]), StringData(&e));
    if (drop) {
      StringRelease(&entries[i]);
    } else {
      // Moves the string handle down without copying the text. After dropping B from A, B, C the
      // slots hold A, C, C with kept at 2; the last slot is a stale duplicate, which is why only
      // the first kept slots are released below.
      entries[kept++] = entries[i];
    }
  }
  bool ok = SaveExcludes(entries, kept);
  for (i32 i = 0; i < kept; ++i) StringRelease(&entries[i]);
  StringRelease(&e);
  return ok;
}
