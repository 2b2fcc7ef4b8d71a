// Blocking Winsock helpers for the network tests under Wine. Every address is a loopback address.
#pragma once
#include <string>
#include <vector>

// A listening TCP socket on 127.0.0.1 (or ::1) with a free port, or -1.
int LoopbackListen(int* port, bool ipv6, int backlog);
// A blocking connect to the loopback address, or -1.
int LoopbackConnect(int port, bool ipv6);
int LoopbackAccept(int listener);
// A free loopback TCP port for a server another program runs: one the system does not hand out to
// bind(0) or outgoing connections, so it stays free until that program binds it, and one that no other
// test process on the machine is handed meanwhile, in this Wine session or another. Free on 127.0.0.1
// and, where the machine has it, on ::1, so that the server can listen wherever "localhost" leads.
int LoopbackFreePort();
// Whether the machine has the IPv6 loopback address: there the system's "localhost" names ::1 as well as
// (and usually before) 127.0.0.1, and servers that are reached by that name listen on both.
bool LoopbackHasIpv6();
void LoopbackClose(int s);
// Sends each write at once (no Nagle delay): a test that says "sent" then has the bytes on the wire.
void LoopbackNoDelay(int s);
bool LoopbackSendAll(int s, const void* data, int length);
// Reads exactly length bytes; false on end of stream or error.
bool LoopbackRecvAll(int s, void* data, int length);
// Reads until the peer closes (or limit bytes); the bytes read.
std::string LoopbackRecvUntilClose(int s, size_t limit);
// A listener whose accept queue is full, so that a further connect stays pending (its SYN goes
// unanswered). The filler connections are kept in fillers; -1 when no such state could be reached.
int LoopbackBlackhole(int* port, std::vector<int>* fillers);
// Receive timeout in milliseconds for a blocking socket.
void LoopbackSetRecvTimeout(int s, int ms);
// Send timeout in milliseconds for a blocking socket.
void LoopbackSetSendTimeout(int s, int ms);
