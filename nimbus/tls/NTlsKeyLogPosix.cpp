// Native builds only: the key log's file over POSIX, so that the portable key log runs under the
// sanitizers. The product uses NTlsKeyLogWin.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NTlsKeyLog.h"

bool KeyLogOpenFile(const char* path, NFileHandle* out) {
  if (!path || !*path || !out || out->value != -1) return false;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    close(fd);
    return false;
  }
  out->value = fd;
  return true;
}
