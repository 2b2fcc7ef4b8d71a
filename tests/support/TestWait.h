// Waiting in tests for what another process or the system does without telling anyone (a file a host
// program writes, a server starting to listen, a link the system has yet to see): the condition is
// polled until it holds. The guard only ends a wait for what will never happen: it is the time limit of
// the case under way, which no wait of a case that still holds its limit reaches, however slow or loaded
// the machine, so no outcome depends on the clock.
#pragma once
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <thread>

// The limit of a case in milliseconds: CTest gives the test programs it runs the limit their file
// declares (NIMBUS_CASE_TIMEOUT, in seconds); a program run by hand has the longest any file declares.
inline int CaseLimitMs() {
  const char* value = getenv("NIMBUS_CASE_TIMEOUT");
  int seconds = value ? atoi(value) : 0;
  return (seconds > 0 ? seconds : 600) * 1000;
}

inline bool PollUntil(const std::function<bool()>& done, int guardMs = CaseLimitMs()) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
