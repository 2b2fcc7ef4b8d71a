/*
 * Collects a child process's piped output while waiting for it to end, so that a full pipe never
 * leaves the child stuck in a write.
 */
#include "ChildOutputWin.h"

void ReadWaiting(HANDLE pipe, std::string* into) {
  char chunk[4096];
  DWORD waiting = 0;
  // Peeking first keeps ReadFile from blocking on an empty pipe; a failed peek also ends the loop.
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
    DWORD n = 0;
    if (!ReadFile(pipe, chunk, waiting < sizeof chunk ? waiting : sizeof chunk, &n, nullptr) || n == 0) return;
    into->append(chunk, n);
  }
}

void WaitReading(HANDLE process, HANDLE out, std::string* outText, HANDLE err, std::string* errText) {
  for (;;) {
    // Noted before the reads, so the last pass still picks up what the process wrote just before
    // ending.
    bool ended = WaitForSingleObject(process, 20) != WAIT_TIMEOUT;
    ReadWaiting(out, outText);
    if (err) ReadWaiting(err, errText);
    if (ended) return;
  }
}
