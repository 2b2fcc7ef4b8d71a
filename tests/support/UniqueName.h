// Names for what a test makes where other processes see it (files and folders in shared places, registry
// keys, named kernel objects): the process id and a count make each one unique, so that a test never
// meets its twin running at the same time in another process, nor what its own earlier cases made.
#pragma once
#include <atomic>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

inline std::string UniqueName(const std::string& prefix) {
  static std::atomic<unsigned> count{0};
#ifdef _WIN32
  unsigned long process = GetCurrentProcessId();
#else
  unsigned long process = static_cast<unsigned long>(getpid());
#endif
  return prefix + "-" + std::to_string(process) + "-" + std::to_string(++count);
}
