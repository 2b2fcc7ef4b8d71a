// Files through a held system handle. Paths are UTF-8, converted leniently (bad bytes become U+FFFD)
// and passed to the system as they are, without the long-path prefix. Failures show only in the
// result: false, -1, 0 or an empty array.
#pragma once
#include "NByteArray.h"
#include "NPath.h"

// One system file handle; -1 means none. The owner closes it before dropping the record.
struct NFileHandle {
  i64 value;
};

// Creation dispositions, with the system's values.
enum NFileDisposition {
  kFileCreateNew = 1,
  kFileCreateAlways = 2,
  kFileOpenExisting = 3,
  kFileOpenAlways = 4,
  kFileTruncateExisting = 5,
};

inline void FileHandleInit(NFileHandle* h) { h->value = -1; }
void FileHandleClose(NFileHandle* h);
// Takes over handle, closing the one held unless it is the same.
void FileHandleReset(NFileHandle* h, void* handle);
// Gives the held handle to the caller and leaves the record empty.
void* FileHandleTake(NFileHandle* h);
// A second handle of the same open file or folder, with the same access, into out (closed first), for a
// holder of its own; false with out empty when h holds none or the system refused.
bool FileHandleDuplicate(const NFileHandle* h, NFileHandle* out);

// Each open first closes what the record holds; a null or empty path fails with the record empty.
bool FileOpenRead(NFileHandle* h, const char* path);  // shared for read, write and delete
bool FileOpenWrite(NFileHandle* h, const char* path, i32 disposition);  // shared for read
bool FileOpenReadWrite(NFileHandle* h, const char* path, i32 disposition);  // disposition 1..5

// Up to n bytes, reading until n arrived or the file ended. count (optional) gets the bytes read, or
// -1 when there is no handle, memory runs out, or the first read failed.
NByteArray FileRead(NFileHandle* h, i32 n, i32* count);
// One read into buffer: the bytes read, 0 for n = 0, -1 for no handle, a null buffer, a negative n or a
// failed read.
i32 FileReadBuffer(NFileHandle* h, void* buffer, i32 n);
// Writes all of data, which the call releases. count (optional) gets the bytes written, or -1 when
// nothing could be written. True only when every byte went out.
bool FileWriteAll(NFileHandle* h, NByteArray data, i32* count);
// origin 0 from the start (offset >= 0), 1 from the current position, 2 from the end.
bool FileSeek(NFileHandle* h, i64 offset, i32 origin);
bool FileSeekEnd(NFileHandle* h);
bool FileTruncate(NFileHandle* h);  // the file ends at the current position
u64 FileSize(NFileHandle* h);       // 0 without a handle or on failure
bool FileFlush(NFileHandle* h);
// Replaces an existing target.
bool FileRename(const char* from, const char* to);
// The whole file when it holds 1 to 0x7FFFFFFF bytes and all of them could be read; else empty.
NByteArray ReadWholeFile(const char* path);

// The same for paths held in an NString; a text holding a NUL is refused.
inline bool FileOpenRead(NFileHandle* h, const NString* path) { return FileOpenRead(h, PathCStr(path)); }
inline bool FileOpenWrite(NFileHandle* h, const NString* path, i32 disposition) {
  return FileOpenWrite(h, PathCStr(path), disposition);
}
inline bool FileOpenReadWrite(NFileHandle* h, const NString* path, i32 disposition) {
  return FileOpenReadWrite(h, PathCStr(path), disposition);
}
inline bool FileRename(const NString* from, const NString* to) { return FileRename(PathCStr(from), PathCStr(to)); }
inline NByteArray ReadWholeFile(const NString* path) { return ReadWholeFile(PathCStr(path)); }
