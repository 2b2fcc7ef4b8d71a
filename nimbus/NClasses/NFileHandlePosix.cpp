// Native builds only: the handle functions that OS-free code calls, over POSIX descriptors, so that it
// links and runs under the sanitizers. The product uses NFileHandleWin.cpp.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NFileHandle.h"

// A stored value of -1 means closed, so descriptor 0 counts as an open handle here.
static bool HasHandle(const NFileHandle* h) { return h && h->value != -1; }

void FileHandleClose(NFileHandle* h) {
  if (!h) return;
  if (h->value != -1) close(static_cast<int>(h->value));
  // Marking the handle closed makes a second call do nothing; otherwise it could close a
  // descriptor number that the system has since given to another file.
  h->value = -1;
}

// The two arguments must be different objects: out is closed first, so a shared object would
// already hold -1 when h is tested. On failure out stays closed.
bool FileHandleDuplicate(const NFileHandle* h, NFileHandle* out) {
  FileHandleClose(out);
  if (!h || h->value == -1) return false;
  // The new descriptor shares its file position with the old one, so a seek or read through either
  // moves both.
  int fd = fcntl(static_cast<int>(h->value), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  out->value = fd;
  return true;
}

static bool OpenWith(NFileHandle* h, const char* path, int flags) {
  // The old descriptor is closed before the path is looked at, so a failed open leaves h closed,
  // not on its former file.
  FileHandleClose(h);
  if (!path || !*path) return false;
  int fd = open(path, flags | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  h->value = fd;
  return true;
}

bool FileOpenRead(NFileHandle* h, const char* path) { return OpenWith(h, path, O_RDONLY); }

bool FileOpenWrite(NFileHandle* h, const char* path, i32 disposition) {
  // Indexed by disposition in the Win32 order: 1 create new, 2 create always, 3 open existing, 4
  // open always, 5 truncate existing. Disposition 2, for example, opens with O_WRONLY, O_CREAT and
  // O_TRUNC; entry 0 only fills the place.
  static const int kFlags[] = {0, O_CREAT | O_EXCL, O_CREAT | O_TRUNC, 0, O_CREAT, O_TRUNC};
  if (disposition < kFileCreateNew || disposition > kFileTruncateExisting) {
    FileHandleClose(h);
    return false;
  }
  return OpenWith(h, path, O_WRONLY | kFlags[disposition]);
}

i32 FileReadBuffer(NFileHandle* h, void* buffer, i32 n) {
  if (!HasHandle(h)) return -1;
  if (n == 0) return 0;
  if (n < 0 || !buffer) return -1;
  // A single read, so fewer than n bytes may arrive before the end of the file; 0 means the end.
  ssize_t got = read(static_cast<int>(h->value), buffer, static_cast<size_t>(n));
  return got < 0 ? -1 : static_cast<i32>(got);
}

bool FileSeek(NFileHandle* h, i64 offset, i32 origin) {
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (!HasHandle(h) || origin < 0 || origin > 2 || (origin == 0 && offset < 0)) return false;
  return lseek(static_cast<int>(h->value), static_cast<off_t>(offset), kWhence[origin]) >= 0;
}

bool FileSeekEnd(NFileHandle* h) { return HasHandle(h) && lseek(static_cast<int>(h->value), 0, SEEK_END) >= 0; }

// Takes over data and releases it on every path, even without a handle. The count is -1 only if
// the failure came before any byte: 4 of 10 bytes written before an error give a count of 4 and
// false.
bool FileWriteAll(NFileHandle* h, NByteArray data, i32* count) {
  i32 ignored;
  if (!count) count = &ignored;
  u32 size = BytesSize(&data), done = 0;
  bool failed = !HasHandle(h);
  while (!failed && done < size) {
    ssize_t n = write(static_cast<int>(h->value), BytesData(&data) + done, size - done);
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    done += static_cast<u32>(n);
  }
  BytesRelease(&data);
  *count = (done == 0 && failed) ? -1 : static_cast<i32>(done);
  return !failed && done == size;
}

bool FileFlush(NFileHandle* h) { return HasHandle(h) && fsync(static_cast<int>(h->value)) == 0; }

NByteArray ReadWholeFile(const char* path) {
  NFileHandle h;
  FileHandleInit(&h);
  if (!FileOpenRead(&h, path)) return BytesEmpty();
  int fd = static_cast<int>(h.value);
  struct stat st;
  NByteArray out = BytesEmpty();
  // An empty result stands for a failure, an empty file and a file of 2 GiB or more alike.
  if (fstat(fd, &st) == 0 && st.st_size >= 1 && st.st_size <= 0x7FFFFFFF) {
    u32 n = static_cast<u32>(st.st_size), got = 0;
    out = BytesSized(n, false);
    if (BytesSize(&out) == n) {
      while (got < n) {
        ssize_t r = read(fd, BytesChars(&out) + got, n - got);
        if (r <= 0) break;
        got += static_cast<u32>(r);
      }
    }
    // A read that stopped early drops the whole buffer, so the caller gets all n bytes or none.
    if (got != n) BytesRelease(&out);
  }
  FileHandleClose(&h);
  return out;
}

NByteArray FileRead(NFileHandle* h, i32 n, i32* count) {
  i32 ignored;
  if (!count) count = &ignored;
  *count = HasHandle(h) ? 0 : -1;
  if (!HasHandle(h) || n <= 0) return BytesEmpty();
  NByteArray out = BytesSized(static_cast<u32>(n), false);
  if (BytesSize(&out) != static_cast<u32>(n)) {
    *count = -1;
    return BytesEmpty();
  }
  i32 got = 0;
  bool failed = false;
  while (got < n) {
    ssize_t r = read(static_cast<int>(h->value), BytesChars(&out) + got, static_cast<size_t>(n - got));
    // An error is reported only when nothing was read; after 100 good bytes the caller gets those
    // 100 and a count of 100.
    if (r < 0) failed = true;
    if (r <= 0) break;
    got += static_cast<i32>(r);
  }
  if (got == 0) {
    BytesRelease(&out);
    *count = failed ? -1 : 0;
    return out;
  }
  BytesTruncate(&out, static_cast<u32>(got));
  *count = got;
  return out;
}

u64 FileSize(NFileHandle* h) {
  struct stat st;
  if (!HasHandle(h) || fstat(static_cast<int>(h->value), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<u64>(st.st_size);
}

bool FileRename(const char* from, const char* to) { return from && to && rename(from, to) == 0; }

