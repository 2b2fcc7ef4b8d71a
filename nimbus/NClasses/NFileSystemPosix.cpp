// Native builds only: the POSIX-like file functions that OS-free code calls, over POSIX itself, so that
// it links and runs under the sanitizers. The product uses NFileSystemWin.cpp.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NFileSystem.h"

static bool ValidDescriptor(i32 fd) { return fd != -1 && fd != 0; }

bool FsStat(const char* path, NFileInfo* out) {
  if (!out) return false;
  memset(out, 0, sizeof(*out));
  struct stat st;
  if (!path || stat(path, &st) != 0) return false;
  out->isDirectory = S_ISDIR(st.st_mode);
  // Anything that is not a directory counts as a file, devices and pipes included.
  out->isFile = !out->isDirectory;
  out->size = static_cast<u64>(st.st_size);
  // The modification time also serves as the creation time. The test against 0 keeps a time before
  // 1970 from wrapping to a huge unsigned value.
  out->created = out->modified = st.st_mtime > 0 ? static_cast<u64>(st.st_mtime) : 0;
  out->accessed = st.st_atime > 0 ? static_cast<u64>(st.st_atime) : 0;
  return true;
}

i32 FsOpen(const char* path, u32 flags) {
  if (!path) return -1;
  // Reading combined with writing or appending needs O_RDWR: kFsRead with kFsAppend gives O_RDWR
  // and later O_APPEND. Without a write or append flag the file is opened for reading only.
  int mode = (flags & kFsReadWrite) || ((flags & kFsRead) && (flags & (kFsWrite | kFsAppend))) ? O_RDWR
             : (flags & (kFsWrite | kFsAppend))                                                ? O_WRONLY
                                                                                               : O_RDONLY;
  if (flags & kFsCreate) mode |= O_CREAT;
  if (flags & kFsTruncate) mode |= O_TRUNC;
  if (flags & kFsAppend) mode |= O_APPEND;
  // POSIX leaves O_EXCL without O_CREAT undefined, so kFsExclusive alone is ignored.
  if ((flags & kFsCreate) && (flags & kFsExclusive)) mode |= O_EXCL;
  int fd = open(path, mode | O_CLOEXEC, 0644);
  return fd < 0 ? -1 : fd;
}

i32 FsPwrite(i32 fd, const void* data, i32 count, i64 offset) {
  if (!ValidDescriptor(fd) || count < 0 || offset < 0) return -1;
  if (count == 0) return 0;
  if (!data) return -1;
  // pwrite leaves the file position unchanged, and it may write fewer bytes than asked, which the
  // caller sees in the result.
  ssize_t n = pwrite(fd, data, static_cast<size_t>(count), offset);
  return n < 0 ? -1 : static_cast<i32>(n);
}

bool FsSync(i32 fd) { return ValidDescriptor(fd) && fsync(fd) == 0; }

void FsClose(i32 fd) {
  if (ValidDescriptor(fd)) close(fd);
}

// unlink removes a symbolic link itself, not its target.
bool FsDelete(const char* path) { return path && unlink(path) == 0; }
bool FsRename(const char* from, const char* to) { return from && to && rename(from, to) == 0; }
// The process umask still takes bits away from 0755.
bool FsMkdir(const char* path) { return path && mkdir(path, 0755) == 0; }
bool FsRmdir(const char* path) { return path && rmdir(path) == 0; }
