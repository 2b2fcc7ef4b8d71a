// The socket peek behind HttpStreamHasInput, over POSIX sockets.
#include <errno.h>
#include <sys/socket.h>

#include "NHttpSource.h"

bool HttpSocketHasInput(i32 socket) {
  char byte;
  ssize_t n = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n >= 0) return true;  // a byte, or the end of the stream
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}
