// Helpers for the event-loop, socket and stream tests: choosing the poller back end and making plain
// connected socket pairs that the tests drive directly, outside the code under test.
#pragma once
#include <string>

// Sets NIMBUS_IO_BACKEND for pollers created afterwards (null: unset).
void SetIoBackendForTest(const char* value);

// Lowers the limit of open files to what is open now, so that the next pipe or socket fails, until
// RestoreOpenFileLimit. False where the platform has no such limit (Windows).
bool ExhaustOpenFileLimit();
void RestoreOpenFileLimit();

// A connected pair of stream sockets (a loopback TCP connection on Windows); false on failure.
bool TestSocketPair(int out[2]);
void TestSocketClose(int s);
int TestSocketSend(int s, const void* data, int length);
int TestSocketRecv(int s, void* data, int length);
