// The socket peek behind HttpStreamHasInput, over Winsock.
#include <winsock2.h>

#include "NHttpSource.h"

bool HttpSocketHasInput(i32 socket) {
  char byte;
  int n = recv(static_cast<SOCKET>(socket), &byte, 1, MSG_PEEK);
  if (n >= 0) return true;  // a byte, or the end of the stream
  return WSAGetLastError() != WSAEWOULDBLOCK;
}
