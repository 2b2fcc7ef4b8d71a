/*
 * Implements the file functions over Win32. A UTF-8 path is converted by a LongPathScope, which
 * holds the wide form during the system calls and frees it on return; a path that does not convert
 * fails before the system is asked. FsOpen narrows the kernel handle to an int, which the
 * descriptor functions widen again, and the caller gives it back through FsClose. FsStat and
 * FsLstat start from the same attribute query and part ways at links, where FsStat goes on to the
 * target. Both folder listings run through FsListDirAttributes.
 */
#include <windows.h>
#include <string.h>

#include "NClock.h"
#include "NFileSystem.h"
#include "NLongPath.h"
#include "NMemory.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

const wchar_t* W(const wchar16* p) { return reinterpret_cast<const wchar_t*>(p); }

// The long form of a path, freed when the scope ends.
struct LongPathScope {
  NLongPath path;
  bool ok;
  explicit LongPathScope(const char* utf8) { ok = Utf8ToLongPath(utf8, &path); }
  // Runs after a failed conversion too, so Utf8ToLongPath must leave path in a state that
  // LongPathFree accepts.
  ~LongPathScope() { LongPathFree(&path); }
  // The pointer belongs to the scope and dies with it; use it only once ok is known to be true.
  const wchar_t* wide() { return W(LongPathData(&path)); }
};

bool ValidDescriptor(i32 fd) { return fd != -1 && fd != 0; }
// Widening through intptr_t extends the sign, which undoes the narrowing in ToDescriptor.
HANDLE FromDescriptor(i32 fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }
// Kernel handles are 32-bit values even in 64-bit processes, so the int carries them unchanged.
i32 ToDescriptor(HANDLE h) { return static_cast<i32>(reinterpret_cast<intptr_t>(h)); }

u64 UnixSeconds(const FILETIME& t) {
  // A FILETIME is two 32-bit halves of one count of 100-nanosecond steps since 1601.
  u64 v = (static_cast<u64>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<u64>(FileTimeToUnixSeconds(static_cast<i64>(v)));
}

void FillTimes(NFileInfo* out, const FILETIME& created, const FILETIME& accessed, const FILETIME& modified) {
  out->created = UnixSeconds(created);
  out->accessed = UnixSeconds(accessed);
  out->modified = UnixSeconds(modified);
}

// The bit 0x20000000 marks a name surrogate, a reparse point that stands for another name. Tags
// without it, such as that of a deduplicated file, do not make the entry a link.
bool AcceptedTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || (tag & 0x20000000) != 0;
}

bool IsSeparator(wchar16 c) { return c == u'\\' || c == u'/'; }
bool IsAsciiLetter(wchar16 c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool ReadAttributes(const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return GetFileAttributesExW(path, GetFileExInfoStandard, data) != 0;
}

// Carries the simpler callback and its user pointer through the attribute listing. It can live on
// the stack of FsListDir because the listing ends before that function returns.
struct ListAdapter {
  NFsListCallback callback;
  void* user;
};

void ListAdapterVisit(const char* name, u32 attributes, void* user) {
  ListAdapter* a = static_cast<ListAdapter*>(user);
  a->callback(name, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, a->user);
}

}  // namespace

// Asks the folder entry first, which gives the reparse tag without opening the object, and opens
// the object itself only if that lookup finds nothing or the copy could not be allocated.
bool FsIsLinkOrJunction(const wchar16* path) {
  if (!path || !path[0]) return false;
  size_t n = wcslen(W(path));
  wchar16 local[512];
  // Up to 511 units fit in the local array with their terminator; longer paths go to the heap.
  wchar16* copy = n < 512 ? local : static_cast<wchar16*>(MemAlloc((n + 1) * 2));
  if (copy) {
    memcpy(copy, path, (n + 1) * 2);
    // FindFirstFileW finds nothing for "dir\"; a drive root keeps its separator.
    while (n > 1 && IsSeparator(copy[n - 1])) {
      // "C:\" has to stay whole, since "C:" means the current folder of that drive. "C:\dir\\"
      // loses both of its trailing separators.
      if (n == 3 && copy[1] == u':' && IsAsciiLetter(copy[0])) break;
      copy[--n] = 0;
    }
    WIN32_FIND_DATAW find;
    HANDLE f = FindFirstFileW(W(copy), &find);
    if (copy != local) MemFree(copy);
    if (f != INVALID_HANDLE_VALUE) {
      FindClose(f);
      // dwReserved0 holds a reparse tag only when this attribute is set, so the attribute must be
      // tested first.
      if (!(find.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
      return AcceptedTag(find.dwReserved0);
    }
  }
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory, and FILE_FLAG_OPEN_REPARSE_POINT
  // makes the call open the link and not its target.
  HANDLE h = CreateFileW(W(path), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO info;
  bool ok = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof(info)) != 0;
  CloseHandle(h);
  return ok && AcceptedTag(info.ReparseTag);
}

bool FsLstat(const char* path, NFileInfo* out) {
  if (!out) return false;
  memset(out, 0, sizeof(*out));
  if (!path) return false;
  LongPathScope lp(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!lp.ok || !ReadAttributes(lp.wide(), &data)) return false;
  DWORD attributes = data.dwFileAttributes;
  // The attribute alone does not make a link: a reparse point with another tag is still reported
  // as a file or directory. Testing it first also spares ordinary entries the second lookup.
  bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && FsIsLinkOrJunction(LongPathData(&lp.path));
  bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out->isLink = link;
  out->isDirectory = directory && !link;
  out->isFile = !directory && !link;
  out->hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  // The high half counts units of 4 GiB: high 1 and low 5 give 4294967301.
  out->size = (static_cast<u64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  FillTimes(out, data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime);
  return true;
}

bool FsStat(const char* path, NFileInfo* out) {
  if (!out) return false;
  memset(out, 0, sizeof(*out));
  if (!path) return false;
  LongPathScope lp(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!lp.ok || !ReadAttributes(lp.wide(), &data)) return false;
  DWORD attributes = data.dwFileAttributes;
  u64 size = (static_cast<u64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  FILETIME created = data.ftCreationTime, accessed = data.ftLastAccessTime, modified = data.ftLastWriteTime;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && FsIsLinkOrJunction(LongPathData(&lp.path))) {
    // Follow the link: opening without FILE_FLAG_OPEN_REPARSE_POINT lands on the target.
    HANDLE h = CreateFileW(lp.wide(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      // These two errors can come from the access asked for, so the open is tried again with none,
      // which is enough to query attributes. Any other error, such as a missing target, means no
      // stat.
      if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
      h = CreateFileW(lp.wide(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (h == INVALID_HANDLE_VALUE) return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    // All values now come from the target, so the result does not mix its size with the link's
    // times or hidden flag.
    attributes = info.dwFileAttributes;
    size = (static_cast<u64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    created = info.ftCreationTime;
    accessed = info.ftLastAccessTime;
    modified = info.ftLastWriteTime;
  }
  bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out->isDirectory = directory;
  out->isFile = !directory;
  out->hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  out->size = size;
  FillTimes(out, created, accessed, modified);
  return true;
}

i32 FsOpen(const char* path, u32 flags) {
  if (!path) return -1;
  bool append = flags & kFsAppend, truncate = flags & kFsTruncate;
  DWORD access = 0;
  if (append && !truncate) {
    // Append-only access: every write lands at the end whatever the file position says.
    access = FILE_APPEND_DATA;
    if (flags & (kFsRead | kFsReadWrite)) access |= GENERIC_READ;
  } else {
    if (flags & kFsRead) access |= GENERIC_READ;
    if (flags & kFsWrite) access |= GENERIC_WRITE;
    if (flags & kFsReadWrite) access |= GENERIC_READ | GENERIC_WRITE;
    if (append) access |= FILE_APPEND_DATA;
  }
  DWORD disposition;
  if (flags & kFsCreate) {
    // kFsExclusive outranks kFsTruncate, as a file that must be new has nothing to cut. The flags
    // write, create and truncate (0x32) lead to GENERIC_WRITE with CREATE_ALWAYS.
    disposition = (flags & kFsExclusive) ? CREATE_NEW : truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else {
    disposition = truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
  }
  LongPathScope lp(path);
  if (!lp.ok) return -1;
  HANDLE h = CreateFileW(lp.wide(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? -1 : ToDescriptor(h);
}

i32 FsWrite(i32 fd, const void* data, i32 count) {
  if (!ValidDescriptor(fd)) return -1;
  // A negative count must not reach WriteFile, where it would read as a length near 4 GiB.
  if (count < 0) return -1;
  if (!data || count == 0) return 0;
  DWORD written = 0;
  if (!WriteFile(FromDescriptor(fd), data, static_cast<DWORD>(count), &written, nullptr)) return -1;
  return static_cast<i32>(written);
}

i32 FsPwrite(i32 fd, const void* data, i32 count, i64 offset) {
  if (!ValidDescriptor(fd) || count < 0 || offset < 0) return -1;
  if (count == 0) return 0;
  if (!data) return -1;
  OVERLAPPED at = {};
  // The offset is split into 32-bit halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1. On a
  // synchronous handle, as FsOpen makes, the write also moves the file position to its end.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<u64>(offset) >> 32);
  HANDLE h = FromDescriptor(fd);
  DWORD written = 0;
  if (!WriteFile(h, data, static_cast<DWORD>(count), &written, &at)) {
    // A handle opened for overlapped use may still be writing. Waiting here keeps the local
    // OVERLAPPED and the caller's data valid until the system is done with them.
    if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(h, &at, &written, TRUE)) return -1;
  }
  return static_cast<i32>(written);
}

// FlushFileBuffers needs write access, so a descriptor opened with kFsRead alone gives false.
bool FsSync(i32 fd) { return ValidDescriptor(fd) && FlushFileBuffers(FromDescriptor(fd)) != 0; }

void FsClose(i32 fd) {
  if (ValidDescriptor(fd)) CloseHandle(FromDescriptor(fd));
}

bool FsDelete(const char* path) {
  if (!path) return false;
  LongPathScope lp(path);
  return lp.ok && DeleteFileW(lp.wide()) != 0;
}

bool FsRename(const char* from, const char* to) {
  if (!from || !to) return false;
  LongPathScope a(from), b(to);
  // Without MOVEFILE_COPY_ALLOWED a file is not moved to another volume.
  return a.ok && b.ok && MoveFileExW(a.wide(), b.wide(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool FsMkdir(const char* path) {
  if (!path) return false;
  LongPathScope lp(path);
  return lp.ok && CreateDirectoryW(lp.wide(), nullptr) != 0;
}

bool FsRmdir(const char* path) {
  if (!path) return false;
  LongPathScope lp(path);
  return lp.ok && RemoveDirectoryW(lp.wide()) != 0;
}

// Calls back for each entry while the search is open. The name lies in a buffer that the next
// entry overwrites, so a callback that wants to keep it must copy it.
i32 FsListDirAttributes(const char* path, NFsListAttributesCallback callback, void* user) {
  if (!path || !*path || !callback) return -1;
  LongPathScope lp(path);
  if (!lp.ok) return -1;
  // The converter leaves room for these two units; the separator goes in even after a trailing one.
  wchar16* pattern = LongPathData(&lp.path);
  i32 n = lp.path.length;
  // Overwrites the terminator at n and adds a new one: "C:\dir" becomes "C:\dir\*".
  pattern[n] = u'\\';
  pattern[n + 1] = u'*';
  pattern[n + 2] = 0;
  WIN32_FIND_DATAW find;
  HANDLE f = FindFirstFileW(W(pattern), &find);
  if (f == INVALID_HANDLE_VALUE) return -1;
  i32 reported = 0;
  do {
    const wchar_t* name = find.cFileName;
    // Only the exact names "." and ".." are skipped, so ".git" is reported. In this loop, continue
    // still runs FindNextFileW and therefore moves on.
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
    char utf8[1024];
    // The length -1 converts the terminator too, so the result is a complete C string. An unpaired
    // surrogate or a full buffer gives 0 and the entry is passed over.
    int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, utf8, sizeof(utf8), nullptr, nullptr);
    if (bytes <= 0) continue;
    callback(utf8, find.dwFileAttributes, user);
    ++reported;
  } while (FindNextFileW(f, &find));
  FindClose(f);
  return reported;
}

i32 FsListDir(const char* path, NFsListCallback callback, void* user) {
  // The test must be made here, because FsListDirAttributes sees only ListAdapterVisit, which is
  // not null.
  if (!callback) return -1;
  ListAdapter adapter = {callback, user};
  return FsListDirAttributes(path, ListAdapterVisit, &adapter);
}

// The process keeps ownership, so do not pass this to FsClose. A missing handle arrives as 0 and a
// failed query as -1, both of which FsWrite refuses.
i32 StdErrHandle() { return ToDescriptor(GetStdHandle(STD_ERROR_HANDLE)); }
i32 StdOutHandle() { return ToDescriptor(GetStdHandle(STD_OUTPUT_HANDLE)); }
