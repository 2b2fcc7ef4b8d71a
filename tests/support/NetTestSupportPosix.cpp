/*
 * Implements the test helpers with plain POSIX calls: environment variables, a Unix-domain socket
 * pair, and a lowered descriptor limit that is saved in one static and later put back.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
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

static rlimit g_savedFileLimit;

// If descriptors 0 to 6 are open, the probe gets 7; a limit of 7 then allows only numbers below 7,
// all taken.
bool ExhaustOpenFileLimit() {
  if (getrlimit(RLIMIT_NOFILE, &g_savedFileLimit) != 0) return false;
  // New descriptors take the lowest free number: with the limit at that number none is left.
  int probe = open("/dev/null", O_RDONLY);
  if (probe < 0) return false;
  close(probe);
  // Only the soft limit drops. The hard limit stays, so an unprivileged process can raise the soft
  // one again.
  rlimit lowered = g_savedFileLimit;
  lowered.rlim_cur = static_cast<rlim_t>(probe);
  return setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

// Needs an earlier ExhaustOpenFileLimit call, which fills the saved limit.
void RestoreOpenFileLimit() { setrlimit(RLIMIT_NOFILE, &g_savedFileLimit); }
