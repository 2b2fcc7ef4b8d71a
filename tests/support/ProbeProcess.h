// Starts a probe program that lies beside the running test executable and collects its standard output,
// standard error and exit code.
#pragma once
#include <string>

struct ProbeResult {
  bool started = false;
  int exitCode = -1;
  std::string out;
  std::string err;
};

ProbeResult RunProbe(const std::string& name, const std::string& arguments);
// The folder of the running test executable, with a trailing separator.
std::string TestBinaryDir();
