// POSIX-like file functions on UTF-8 paths. Every path goes through Utf8ToLongPath, so these work beyond
// the classic 260-character limit and refuse invalid UTF-8. A descriptor is an int carrying the system
// handle; -1 and 0 are never valid and every descriptor function refuses them. Failures show only in
// the result.
#pragma once
#include "NPath.h"
#include "NTypes.h"

// The stat record. The record is zeroed first, so a failed call leaves zeros. Times are Unix seconds,
// 0 for times before 1970.
struct NFileInfo {
  u8 isDirectory;  // never set for a link by FsLstat
  u8 isFile;       // neither a directory nor a link
  u8 isLink;       // FsLstat only: a reparse point that FsIsLinkOrJunction accepts
  u8 hidden;
  u64 size;  // for a link in FsLstat: the link's own size
  u64 created;
  u64 accessed;
  u64 modified;
};

// FsOpen flags.
enum NFsOpenFlag : u32 {
  kFsRead = 0x1,
  kFsWrite = 0x2,
  kFsReadWrite = 0x4,
  kFsCreate = 0x10,
  kFsTruncate = 0x20,
  kFsAppend = 0x40,
  kFsExclusive = 0x80,
};

bool FsStat(const char* path, NFileInfo* out);   // follows links; a dangling link has no stat
bool FsLstat(const char* path, NFileInfo* out);  // the entry itself
i32 FsOpen(const char* path, u32 flags);         // descriptor or -1
// One write at the current position: bytes written, 0 for a null buffer or count 0, -1 for a bad
// descriptor, a negative count or a failed write.
i32 FsWrite(i32 fd, const void* data, i32 count);
// One write at offset: bytes written, 0 for count 0, -1 for a bad descriptor, a negative count or
// offset, a null buffer with count > 0, or a failed write.
i32 FsPwrite(i32 fd, const void* data, i32 count, i64 offset);
bool FsSync(i32 fd);
void FsClose(i32 fd);
bool FsDelete(const char* path);
bool FsRename(const char* from, const char* to);  // replaces an existing target; same volume only
bool FsMkdir(const char* path);                   // one level
bool FsRmdir(const char* path);                   // empty directories only

// Lists one folder, unsorted and without "." and "..": the number of entries reported, or -1 when the
// path or callback is null, the path is empty or cannot be converted, or the folder cannot be listed.
// Names longer than 1023 bytes of UTF-8, or that do not convert, are skipped.
typedef void (*NFsListCallback)(const char* name, bool isDirectory, void* user);
i32 FsListDir(const char* path, NFsListCallback callback, void* user);
// The same, giving the entry's system attributes (FILE_ATTRIBUTE_*) so that a caller can tell links
// and junctions (FILE_ATTRIBUTE_REPARSE_POINT, 0x400) from real directories (0x10).
typedef void (*NFsListAttributesCallback)(const char* name, u32 attributes, void* user);
i32 FsListDirAttributes(const char* path, NFsListAttributesCallback callback, void* user);

// True for a symbolic link, a junction or mount point, or another name surrogate.
bool FsIsLinkOrJunction(const wchar16* path);

// The standard handles, as descriptors for FsWrite.
i32 StdErrHandle();
i32 StdOutHandle();

// The same for paths held in an NString; a text holding a NUL is refused.
inline bool FsStat(const NString* path, NFileInfo* out) { return FsStat(PathCStr(path), out); }
inline bool FsLstat(const NString* path, NFileInfo* out) { return FsLstat(PathCStr(path), out); }
inline i32 FsOpen(const NString* path, u32 flags) { return FsOpen(PathCStr(path), flags); }
inline bool FsDelete(const NString* path) { return FsDelete(PathCStr(path)); }
inline bool FsRename(const NString* from, const NString* to) { return FsRename(PathCStr(from), PathCStr(to)); }
inline bool FsMkdir(const NString* path) { return FsMkdir(PathCStr(path)); }
inline bool FsRmdir(const NString* path) { return FsRmdir(PathCStr(path)); }
inline i32 FsListDir(const NString* path, NFsListCallback callback, void* user) {
  return FsListDir(PathCStr(path), callback, user);
}
