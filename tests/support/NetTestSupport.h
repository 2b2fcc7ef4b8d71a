// Helpers for the event-loop, socket and stream tests: choosing the poller back end and making plain
// connected socket pairs that the tests drive directly, outside the code under test.
#pragma once
#include <string>

// Sets NIMBUS_IO_BACKEND for pollers created afterwards (null: unset).
void SetIoBackendForTest(const char* value);

// A connected pair of stream sockets (a loopback TCP connection on Windows); false on failure.
bool TestSocketPair(int out[2]);
void TestSocketClose(int s);
int TestSocketSend(int s, const void* data, int length);
int TestSocketRecv(int s, void* data, int length);
