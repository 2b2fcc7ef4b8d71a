// Registers the stand-in browser engine (built beside the tests) as this user's installed runtime for the
// life of one object, with a log file and an optional page program, and removes the registration after.
// The registration is shared by every process of the Wine prefix: objects in concurrent test processes
// take turns through a named mutex, and a test file that uses it declares the lock "webview-runtime" (or
// runs alone), so that CTest never starts two such files at once only for one to wait on the other.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "TestWait.h"

struct StandInLogEntry {
  std::string kind;
  std::string text;  // decoded
};

class StandInRuntime {
 public:
  // program: page program lines; fail: a failure switch of the engine, or empty. register_ false leaves
  // the runtime unregistered (the mutex is still taken).
  explicit StandInRuntime(const std::string& program = "", const std::string& fail = "", bool register_ = true);
  ~StandInRuntime();
  std::vector<StandInLogEntry> Log() const;
  std::vector<std::string> Texts(const std::string& kind) const;
  bool LogHas(const std::string& kind, const std::string& text) const;
  // Pumps the thread's messages until done() or the time runs out (by default the case's limit: only a
  // guard against waiting for what will never come).
  static bool PumpUntil(const std::function<bool()>& done, int timeoutMs = CaseLimitMs());
  std::string folder;   // a fresh temporary folder for the test's files
  std::string logPath;

 private:
  void* mutex_ = nullptr;
  bool registered_ = false;
};
