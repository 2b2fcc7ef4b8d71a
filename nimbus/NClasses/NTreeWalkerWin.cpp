#include <windows.h>
#include <string.h>

#include "NClock.h"
#include "NLongPath.h"
#include "NMemory.h"
#include "NTreeWalker.h"
#include "NUtfConvert.h"

namespace {

constexpr DWORD kPlaceholderMask = 0x441000;  // offline, recall on open, recall on data access

enum ListResult { kListed, kFatal };

bool EndsWithSeparator(const NString* s) {
  i32 n = StringLength(s);
  return n > 0 && (StringData(s)[n - 1] == '\\' || StringData(s)[n - 1] == '/');
}

i64 UnixSeconds(const FILETIME& t) {
  u64 v = (static_cast<u64>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return FileTimeToUnixSeconds(static_cast<i64>(v));
}

// On-disk size; only compressed and sparse files cost the extra query.
u64 AllocatedSize(const NString* path, DWORD attributes, u64 size) {
  if (!(attributes & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE))) return size;
  wchar16* wide = ToLongPathW(StringData(path));
  if (!wide) return size;
  DWORD high = 0;
  DWORD low = GetCompressedFileSizeW(reinterpret_cast<const wchar_t*>(wide), &high);
  bool failed = low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR;
  MemFree(wide);
  return failed ? size : (static_cast<u64>(high) << 32) | low;
}

// name and path are reused from entry to entry: a walk allocates only when a name outgrows the last one,
// or when a callback kept a copy of them.
struct Walk {
  NTreeWalker* walker;
  NWalkCallback callback;
  void* user;
  NWalkStack stack;
  bool rootListed;
  NString name;
  NString path;      // the listed directory's path and a separator, then the current entry's name
  i32 prefixLength;  // the directory and separator part of path
};

// Starts path with the directory about to be listed; false when memory runs out.
bool SetDirectoryPrefix(Walk* walk, const NString* dir) {
  i32 length = StringLength(dir);
  bool separator = !EndsWithSeparator(dir);
  i64 want = static_cast<i64>(length) + (separator ? 1 : 0);
  char* p = want < 0x7FFFFFFF ? StringSetLength(&walk->path, static_cast<i32>(want)) : nullptr;
  if (!p) return false;
  memcpy(p, StringData(dir), static_cast<size_t>(length));
  if (separator) p[length] = '\\';
  walk->prefixLength = static_cast<i32>(want);
  return true;
}

// Converts the found name into walk->name and puts it behind the directory in walk->path.
bool SetEntryName(Walk* walk, const WIN32_FIND_DATAW& find) {
  size_t units = wcslen(find.cFileName);
  if (!Utf16ToUtf8Into(&walk->name, reinterpret_cast<const wchar16*>(find.cFileName), static_cast<u32>(units * 2)))
    return false;
  i32 nameLength = StringLength(&walk->name);
  i64 want = static_cast<i64>(walk->prefixLength) + nameLength;
  char* p = want < 0x7FFFFFFF ? StringSetLength(&walk->path, static_cast<i32>(want)) : nullptr;
  if (!p) return false;
  memcpy(p + walk->prefixLength, StringData(&walk->name), static_cast<size_t>(nameLength));
  return true;
}

bool StopRequested(Walk* walk) { return AtomicLoad(&walk->walker->stop) != 0; }

// Reports one found entry; false when memory or a conversion fails.
bool Visit(Walk* walk, const NWalkStackEntry* dir, const WIN32_FIND_DATAW& find) {
  if (!SetEntryName(walk, find)) return false;
  NTreeWalker* w = walk->walker;
  NWalkStats* stats = &w->stats;
  NWalkEntry e;
  memset(&e, 0, sizeof(e));
  e.name = walk->name;  // borrowed for the callback; the walk keeps ownership
  e.path = walk->path;
  DWORD attributes = find.dwFileAttributes;
  e.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  e.isReparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  e.isPlaceholder = (attributes & kPlaceholderMask) != 0;
  e.isHidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  e.depth = dir->depth + 1;
  e.modified = UnixSeconds(find.ftLastWriteTime);
  if (e.isDirectory) {
    ++stats->directories;
  } else {
    e.size = (static_cast<u64>(find.nFileSizeHigh) << 32) | find.nFileSizeLow;
    e.allocated = AllocatedSize(&e.path, attributes, e.size);
    ++stats->files;
    stats->bytes += e.size;
    stats->allocatedBytes += e.allocated;
  }
  if (e.isPlaceholder) ++stats->placeholders;
  bool keepGoing = walk->callback ? walk->callback(&e, walk->user) : true;
  bool ok = true;
  if (e.isDirectory && e.isReparse) {
    // A link or junction may point anywhere, even at an ancestor: never enter one.
    ++stats->skippedReparse;
  } else if (e.isDirectory && (w->maxDepth < 1 || e.depth < w->maxDepth) &&
             (!w->filter || w->filter(&e, w->filterUser))) {
    ok = WalkerPush(&walk->stack, StringData(&e.path), e.depth);
  }
  if (!keepGoing) AtomicExchange(&w->stop, 1);
  return ok;
}

ListResult ListOneDirectory(Walk* walk, const NWalkStackEntry* dir) {
  if (!SetDirectoryPrefix(walk, &dir->path)) return kFatal;
  StringAppendChar(&walk->path, '*');
  wchar16* wide = StringLength(&walk->path) == walk->prefixLength + 1 ? ToLongPathW(StringData(&walk->path)) : nullptr;
  if (!wide) return kFatal;
  WIN32_FIND_DATAW find;
  HANDLE f = FindFirstFileExW(reinterpret_cast<const wchar_t*>(wide), FindExInfoBasic, &find, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  MemFree(wide);
  bool isRoot = dir->depth == 0;
  if (f == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) {
      if (isRoot) walk->rootListed = true;
    } else {
      ++walk->walker->stats.errors;
    }
    return kListed;
  }
  if (isRoot) walk->rootListed = true;
  ListResult result = kListed;
  do {
    if (StopRequested(walk)) break;
    const wchar_t* name = find.cFileName;
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
    if (!Visit(walk, dir, find)) {
      result = kFatal;
      break;
    }
    if (StopRequested(walk)) break;
  } while (FindNextFileW(f, &find));
  FindClose(f);
  return result;
}

}  // namespace

bool WalkTree(NTreeWalker* w, const char* root, NWalkCallback callback, void* user) {
  if (!w || !root || !*root) return false;
  memset(&w->stats, 0, sizeof(w->stats));
  AtomicExchange(&w->stop, 0);
  Walk walk = {w, callback, user, {nullptr, 0, 0}, false, StringNull(), StringNull(), 0};
  if (!WalkerPush(&walk.stack, root, 0)) return false;
  bool fatal = false;
  while (walk.stack.count > 0 && !fatal) {
    NWalkStackEntry dir = walk.stack.items[--walk.stack.count];
    if (StopRequested(&walk)) {
      StringRelease(&dir.path);
      break;
    }
    fatal = ListOneDirectory(&walk, &dir) == kFatal;
    StringRelease(&dir.path);
  }
  WalkStackFree(&walk.stack);
  StringRelease(&walk.name);
  StringRelease(&walk.path);
  return !fatal && walk.rootListed && !StopRequested(&walk);
}

bool MeasureTree(const char* root, NWalkStats* out) {
  if (out) memset(out, 0, sizeof(*out));
  return WalkTreeLimited(root, 0, WalkerAcceptAll, nullptr, out);
}
