/*
 * Implements the file handle functions over Win32 handles, kept as an i64 in which -1 means
 * closed. The opening functions go through OpenWith, which closes the old handle, converts the
 * path to UTF-16 and calls CreateFileW. Reading, writing and seeking test HasHandle first and then
 * share the one file position that the system keeps for the handle, so their order matters.
 * ReadWholeFile opens and closes a handle of its own, and FileRename works on paths alone.
 */
#include <windows.h>
#include <string.h>

#include "NFileHandle.h"
#include "NUtfConvert.h"

namespace {

// The stored -1 turns into INVALID_HANDLE_VALUE here.
HANDLE Held(const NFileHandle* h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h->value)); }
bool HasHandle(const NFileHandle* h) { return h && h->value != -1; }

// Lenient conversion, as the handle functions promise; null or empty paths give an empty text.
NWString WidePath(const char* path) {
  if (!path) return WStringNull();
  size_t n = strlen(path);
  // The upper bound keeps the length within i32 for the cast below.
  if (n == 0 || n > 0x7FFFFFFE) return WStringNull();
  return Utf8ToUtf16(path, static_cast<i32>(n));
}

bool OpenWith(NFileHandle* h, const char* path, DWORD access, DWORD share, DWORD disposition) {
  // Closing comes first so that a failure leaves h closed, and so that reopening the same file
  // does not collide with the share mode of the handle being replaced.
  FileHandleClose(h);
  NWString wide = WidePath(path);
  if (WStringLength(&wide) == 0) return false;
  HANDLE f = CreateFileW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), access, share, nullptr, disposition,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  WStringRelease(&wide);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not with null.
  if (f == INVALID_HANDLE_VALUE) return false;
  h->value = static_cast<i64>(reinterpret_cast<intptr_t>(f));
  return true;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kMaxIo = 0x7FFFFFFF;

}  // namespace

void FileHandleClose(NFileHandle* h) {
  if (!h) return;
  if (h->value != -1) CloseHandle(Held(h));
  h->value = -1;
}

// Takes ownership of handle and closes the one held before; h must not be null.
void FileHandleReset(NFileHandle* h, void* handle) {
  i64 value = static_cast<i64>(reinterpret_cast<intptr_t>(handle));
  // Without this test, resetting to the handle already held would close it and then store the dead
  // value.
  if (h->value == value) return;
  if (h->value != -1) CloseHandle(Held(h));
  h->value = value;
}

// Passes ownership to the caller, who must close the result. From a closed h it returns
// INVALID_HANDLE_VALUE, not null.
void* FileHandleTake(NFileHandle* h) {
  void* handle = Held(h);
  h->value = -1;
  return handle;
}

// As out is closed before h is tested, the two must be different objects. The copy has the same
// access rights and shares the file position with the original.
bool FileHandleDuplicate(const NFileHandle* h, NFileHandle* out) {
  FileHandleClose(out);
  HANDLE copy = nullptr;
  if (!HasHandle(h) || !DuplicateHandle(GetCurrentProcess(), Held(h), GetCurrentProcess(), &copy, 0, FALSE,
                                        DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  out->value = static_cast<i64>(reinterpret_cast<intptr_t>(copy));
  return true;
}

bool FileOpenRead(NFileHandle* h, const char* path) {
  // Sharing writes is needed to open a file that someone else already has open for writing; with a
  // narrower share mode CreateFileW would refuse it.
  return OpenWith(h, path, GENERIC_READ, kShareAll, OPEN_EXISTING);
}

bool FileOpenWrite(NFileHandle* h, const char* path, i32 disposition) {
  // Others may read while this handle is open, but a second open for writing fails with a sharing
  // violation.
  return OpenWith(h, path, GENERIC_WRITE, FILE_SHARE_READ, static_cast<DWORD>(disposition));
}

bool FileOpenReadWrite(NFileHandle* h, const char* path, i32 disposition) {
  if (disposition < kFileCreateNew || disposition > kFileTruncateExisting) {
    FileHandleClose(h);
    return false;
  }
  return OpenWith(h, path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, static_cast<DWORD>(disposition));
}

// Repeats ReadFile until n bytes or the end of the file, so a short result means the end or an
// error. The count tells an empty result apart: 0 for the end or n <= 0, -1 for a failure.
NByteArray FileRead(NFileHandle* h, i32 n, i32* count) {
  i32 ignored;
  if (!count) count = &ignored;
  if (!HasHandle(h)) {
    *count = -1;
    return BytesEmpty();
  }
  if (n <= 0) {
    *count = 0;
    return BytesEmpty();
  }
  NByteArray out = BytesSized(static_cast<u32>(n), false);
  if (BytesSize(&out) != static_cast<u32>(n)) {
    *count = -1;
    return BytesEmpty();
  }
  u8* p = BytesChars(&out);
  i32 got = 0;
  bool failed = false;
  while (got < n) {
    DWORD read = 0;
    if (!ReadFile(Held(h), p + got, static_cast<DWORD>(n - got), &read, nullptr)) {
      failed = true;
      break;
    }
    // ReadFile succeeds with zero bytes at the end of a file; without this exit the loop would
    // never finish.
    if (read == 0) break;
    got += static_cast<i32>(read);
  }
  // Bytes already read outweigh a later error: they are returned with their count, and -1 is kept
  // for a failure before the first byte.
  if (got == 0) {
    BytesRelease(&out);
    *count = failed ? -1 : 0;
    return out;
  }
  BytesTruncate(&out, static_cast<u32>(got));
  *count = got;
  return out;
}

i32 FileReadBuffer(NFileHandle* h, void* buffer, i32 n) {
  if (!HasHandle(h)) return -1;
  if (n == 0) return 0;
  // A negative count must not reach ReadFile, where it would read as a length near 4 GiB.
  if (n < 0 || !buffer) return -1;
  DWORD read = 0;
  // One call only, so the caller has to loop to fill the buffer; 0 means the end of the file.
  if (!ReadFile(Held(h), buffer, static_cast<DWORD>(n), &read, nullptr)) return -1;
  return static_cast<i32>(read);
}

// Owns data and releases it on every path. The result is true only when all bytes were written,
// while the count still tells how many got through before a failure.
bool FileWriteAll(NFileHandle* h, NByteArray data, i32* count) {
  i32 ignored;
  if (!count) count = &ignored;
  if (!HasHandle(h)) {
    BytesRelease(&data);
    *count = -1;
    return false;
  }
  u32 size = BytesSize(&data);
  const u8* p = BytesData(&data);
  // Empty data still goes to WriteFile, so the result comes from the system and not from an
  // assumption.
  if (size == 0) {
    DWORD written = 0;
    bool ok = WriteFile(Held(h), p, 0, &written, nullptr) != 0;
    *count = ok ? 0 : -1;
    BytesRelease(&data);
    return ok;
  }
  u32 done = 0;
  bool failed = false;
  while (done < size) {
    u32 left = size - done;
    DWORD written = 0;
    // WriteFile takes a 32-bit length, and larger data goes out in pieces: 0x80000000 bytes become
    // one write of 0x7FFFFFFF and one of 1, if each is written in full.
    if (!WriteFile(Held(h), p + done, left > kMaxIo ? kMaxIo : left, &written, nullptr)) {
      failed = true;
      break;
    }
    if (written == 0) break;
    done += written;
  }
  // p points into data, so the release has to wait until the last write is done.
  BytesRelease(&data);
  *count = (done == 0 && failed) ? -1 : static_cast<i32>(done);
  return done == size;
}

bool FileSeek(NFileHandle* h, i64 offset, i32 origin) {
  if (!HasHandle(h)) return false;
  DWORD method;
  switch (origin) {
    case 0:
      // Only an offset from the start can be judged here; for the other origins the system refuses
      // a move to before the start of the file.
      if (offset < 0) return false;
      method = FILE_BEGIN;
      break;
    case 1:
      method = FILE_CURRENT;
      break;
    case 2:
      method = FILE_END;
      break;
    default:
      return false;
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return SetFilePointerEx(Held(h), distance, nullptr, method) != 0;
}

bool FileSeekEnd(NFileHandle* h) {
  if (!HasHandle(h)) return false;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  return SetFilePointerEx(Held(h), zero, nullptr, FILE_END) != 0;
}

// The file ends at the current position afterwards, so seek to the wanted length first; a position
// beyond the end makes the file longer.
bool FileTruncate(NFileHandle* h) { return HasHandle(h) && SetEndOfFile(Held(h)) != 0; }

u64 FileSize(NFileHandle* h) {
  if (!HasHandle(h)) return 0;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Held(h), &size) || size.QuadPart < 0) return 0;
  return static_cast<u64>(size.QuadPart);
}

// FlushFileBuffers needs write access, so a handle from FileOpenRead gives false.
bool FileFlush(NFileHandle* h) { return HasHandle(h) && FlushFileBuffers(Held(h)) != 0; }

bool FileRename(const char* from, const char* to) {
  if (!from || !to) return false;
  NWString a = WidePath(from), b = WidePath(to);
  // An existing target is replaced. Copying is not allowed for, so moving a file to another volume
  // fails.
  bool ok = WStringLength(&a) > 0 && WStringLength(&b) > 0 &&
            MoveFileExW(reinterpret_cast<const wchar_t*>(WStringData(&a)),
                        reinterpret_cast<const wchar_t*>(WStringData(&b)), MOVEFILE_REPLACE_EXISTING) != 0;
  WStringRelease(&a);
  WStringRelease(&b);
  return ok;
}

NByteArray ReadWholeFile(const char* path) {
  NFileHandle h;
  FileHandleInit(&h);
  if (!FileOpenRead(&h, path)) return BytesEmpty();
  NByteArray out = BytesEmpty();
  LARGE_INTEGER size;
  // Empty files and those above 0x7FFFFFFF bytes skip the read and give an empty result, as a
  // failure does.
  if (GetFileSizeEx(Held(&h), &size) && size.QuadPart >= 1 && size.QuadPart <= 0x7FFFFFFF) {
    u32 n = static_cast<u32>(size.QuadPart);
    out = BytesSized(n, false);
    if (BytesSize(&out) == n) {
      u8* p = BytesChars(&out);
      u32 got = 0;
      while (got < n) {
        DWORD read = 0;
        if (!ReadFile(Held(&h), p + got, n - got, &read, nullptr) || read == 0) break;
        got += read;
      }
      // A file that shrank while being read gives nothing rather than a silently short copy.
      if (got != n) BytesRelease(&out);
    }
  }
  FileHandleClose(&h);
  return out;
}
