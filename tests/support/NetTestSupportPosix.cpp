#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetTestSupport.h"

void SetIoBackendForTest(const char* value) {
  if (value) {
    setenv("NIMBUS_IO_BACKEND", value, 1);
  } else {
    unsetenv("NIMBUS_IO_BACKEND");
  }
}

bool TestSocketPair(int out[2]) { return socketpair(AF_UNIX, SOCK_STREAM, 0, out) == 0; }
void TestSocketClose(int s) { close(s); }
int TestSocketSend(int s, const void* data, int length) { return static_cast<int>(send(s, data, length, 0)); }
int TestSocketRecv(int s, void* data, int length) { return static_cast<int>(recv(s, data, length, 0)); }
