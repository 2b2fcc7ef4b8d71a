#include <string.h>

#include "AppLocks.h"
#include "DataFolder.h"
#include "Exclusions.h"
#include "NClasses/NAtomicFile.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "PathCompare.h"

namespace {
// Every field is read and written under ExcludeCacheLock().
struct ExcludeCache {
  NString filePath;
  i32 count;  // -1: not loaded
  NString entries[kMaxExcludes];
  NString expanded[kMaxExcludes];  // path entries only
  u8 isPath[kMaxExcludes];
};

ExcludeCache g_cache = {{nullptr}, -1, {}, {}, {}};

void ClearEntries() {
  for (i32 i = 0; i < kMaxExcludes; ++i) {
    StringRelease(&g_cache.entries[i]);
    StringRelease(&g_cache.expanded[i]);
  }
}

void Reload(const NString* path) {
  ClearEntries();
  StringRelease(&g_cache.filePath);
  g_cache.filePath = StringCopy(path);
  g_cache.count = 0;
  NFileHandle h;
  FileHandleInit(&h);
  if (FileOpenRead(&h, path)) {
    u64 size = FileSize(&h);
    if (size >= 1 && size <= static_cast<u64>(kMaxExcludeFileBytes)) {
      i32 got = 0;
      NByteArray data = FileRead(&h, static_cast<i32>(size), &got);
      if (got == static_cast<i32>(size)) {
        g_cache.count = ParseExcludeText(reinterpret_cast<const char*>(BytesData(&data)), got, g_cache.entries);
      }
      BytesRelease(&data);
    }
  }
  FileHandleClose(&h);
  for (i32 i = 0; i < g_cache.count; ++i) {
    const char* entry = StringData(&g_cache.entries[i]);
    g_cache.isPath[i] = IsPathEntry(entry) ? 1 : 0;
    if (g_cache.isPath[i]) g_cache.expanded[i] = ExpandExcludePath(entry);
  }
}

// Brings the cache up to date for the list at path; the caller holds the lock.
void Refresh(const NString* path) {
  if (g_cache.count >= 0 && StringEquals(&g_cache.filePath, path)) return;
  Reload(path);
}
}  // namespace

NString ExcludesFilePath() { return DataFilePath("excludes.txt"); }

i32 LoadExcludes(NString* out, i32 max) {
  NString path = ExcludesFilePath();
  NMutexScope lock(ExcludeCacheLock());
  Refresh(&path);
  StringRelease(&path);
  i32 n = g_cache.count < max ? g_cache.count : max;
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
  NString json = ExcludeListJson(entries, n);
  for (i32 i = 0; i < n; ++i) StringRelease(&entries[i]);
  return json;
}

bool SaveExcludes(const NString* entries, i32 count) {
  NString text = StringNull();
  for (i32 i = 0; entries && i < count; ++i) {
    if (StringLength(&entries[i]) == 0) continue;
    StringAppend(&text, &entries[i]);
    StringAppendChar(&text, '\n');
  }
  NString path = ExcludesFilePath();
  bool ok = StringLength(&path) > 0 &&
            WriteFileAtomic(&path, StringData(&text), static_cast<u32>(StringLength(&text)));
  StringRelease(&path);
  StringRelease(&text);
  {
    NMutexScope lock(ExcludeCacheLock());
    g_cache.count = -1;
  }
  return ok;
}

bool AddExclude(const char* text) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p) {
    if (*p == '\r' || *p == '\n') return false;
  }
  NString e = TrimEntry(text, static_cast<i32>(strlen(text)));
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
    bool drop = StringEquals(&entries[i], &e) || PathEqualsNoCase(StringData(&entries[i]), StringData(&e));
    if (drop) {
      StringRelease(&entries[i]);
    } else {
      entries[kept++] = entries[i];
    }
  }
  bool ok = SaveExcludes(entries, kept);
  for (i32 i = 0; i < kept; ++i) StringRelease(&entries[i]);
  StringRelease(&e);
  return ok;
}
