/*
 * Implements the same test helpers on Winsock and the Win32 environment. A socket pair is built
 * from a short-lived loopback listener, and SOCKET values travel as int, with negative meaning
 * failure.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string.h>

#include <string>

#include "NetTestSupport.h"
#include "LoopbackWin.h"

void SetIoBackendForTest(const char* value) {
  if (!value) {
    SetEnvironmentVariableW(L"NIMBUS_IO_BACKEND", nullptr);
    return;
  }
  // Widens byte by byte, which is right for ASCII values.
  std::wstring w(value, value + strlen(value));
  SetEnvironmentVariableW(L"NIMBUS_IO_BACKEND", w.c_str());
}

// Connecting before accepting works on one thread because the listener's backlog completes the
// connection.
bool TestSocketPair(int out[2]) {
  int port = 0;
  int listener = LoopbackListen(&port, false, 4);
  if (listener < 0) return false;
  int client = LoopbackConnect(port, false);
  // Accept is skipped after a failed connect, as it would block with nobody to accept.
  // INVALID_SOCKET becomes -1 in the cast, so the check below catches it.
  int server = client < 0 ? -1 : static_cast<int>(accept(static_cast<SOCKET>(listener), nullptr, nullptr));
  // An accepted connection does not depend on its listener, so this closes on success and failure
  // alike.
  closesocket(static_cast<SOCKET>(listener));
  if (client < 0 || server < 0) {
    if (client >= 0) closesocket(static_cast<SOCKET>(client));
    return false;
  }
  out[0] = client;
  out[1] = server;
  return true;
}

void TestSocketClose(int s) { closesocket(static_cast<SOCKET>(s)); }
int TestSocketSend(int s, const void* data, int length) {
  return send(static_cast<SOCKET>(s), static_cast<const char*>(data), length, 0);
}
int TestSocketRecv(int s, void* data, int length) {
  return recv(static_cast<SOCKET>(s), static_cast<char*>(data), length, 0);
}

bool ExhaustOpenFileLimit() { return false; }
void RestoreOpenFileLimit() {}
