// The ports the tests hand to servers that other programs run: each is held against every process of the
// machine until the server can take it, so that two test runs in separate Wine sessions (which share the
// loopback but no named objects) never start their servers on one port.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "LoopbackWin.h"

namespace {

// A socket of the given type bound to the loopback address at port; its bind's error (0 when it bound).
int BindError(int type, int port) {
  SOCKET s = socket(AF_INET, type, type == SOCK_DGRAM ? IPPROTO_UDP : IPPROTO_TCP);
  if (s == INVALID_SOCKET) return WSAGetLastError();
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(port));
  int error = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 ? 0 : WSAGetLastError();
  closesocket(s);
  return error;
}

}  // namespace

// The hold is a socket the system keeps for the whole machine (a name would be this session's only), on
// the port's other protocol: the server's own TCP bind still succeeds.
TEST(LoopbackWinTest, AFreePortIsHeldForTheWholeMachineAndStaysFreeForItsServer) {
  int ports[3];
  for (int& port : ports) {
    port = LoopbackFreePort();
    ASSERT_GT(port, 0);
  }
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_NE(ports[1], ports[2]);
  EXPECT_NE(ports[0], ports[2]);
  for (int port : ports) {
    EXPECT_EQ(BindError(SOCK_DGRAM, port), WSAEADDRINUSE) << port;
    EXPECT_EQ(BindError(SOCK_STREAM, port), 0) << port;
  }
}
