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
// The running test executable's full path, and its folder with a trailing separator.
std::string TestBinaryPath();
std::string TestBinaryDir();
