// The splitter against a program started through the ordinary C runtime: both read the same command line.
// A program is started for each line, and under Wine starts queue at the prefix's one server: with many
// tests running beside it, the case took a minute.
// test-option: timeout:300
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "ChildOutputWin.h"
#include "CommandLine.h"
#include "CommandLineCases.h"
#include "ProbeProcess.h"
#include "StartProcessWin.h"

namespace {

std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(size_t(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}

std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

// The probe's argv for a command line given as it stands (the program itself found by its path).
std::vector<std::string> PeerArgv(const std::string& line) {
  std::wstring app = Wide(TestBinaryDir() + "ArgvWinProbe.exe");
  std::wstring command = Wide(line);
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &sa, 0)) return {};
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write;
  si.hStdError = write;
  PROCESS_INFORMATION pi = {};
  std::vector<wchar_t> buffer(command.begin(), command.end());
  buffer.push_back(0);
  BOOL ok = StartProcessW(app.c_str(), buffer.data(), TRUE, 0, nullptr, &si, &pi);
  CloseHandle(write);
  std::string out;
  if (ok) WaitReading(pi.hProcess, read, &out);
  CloseHandle(read);
  if (!ok) return {};
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  std::vector<std::string> argv;
  for (size_t at = out.find('['); at != std::string::npos; at = out.find('[', at + 1)) {
    size_t end = out.find(']', at);
    if (end == std::string::npos) break;
    argv.push_back(out.substr(at + 1, end - at - 1));
  }
  return argv;
}

std::vector<std::string> OursHex(const std::string& line) {
  i32 argc = 0;
  i64 bytes = 0;
  CommandLineMeasure(line.c_str(), &argc, &bytes);
  std::vector<char*> argv(size_t(argc) + 1);
  std::vector<char> texts(size_t(bytes) + 1);
  CommandLineFill(line.c_str(), argv.data(), texts.data());
  std::vector<std::string> out;
  for (i32 i = 0; i < argc; ++i) out.push_back(Hex(argv[size_t(i)]));
  return out;
}

TEST(CommandLineWinTest, MatchesTheCRuntimeOfAnOrdinaryProgram) {
  for (const CommandLineCase& c : CommandLineCases()) {
    if (!c.sameUnderWine) continue;
    std::vector<std::string> peer = PeerArgv(c.line);
    ASSERT_FALSE(peer.empty()) << "probe did not run: " << c.line;
    EXPECT_EQ(peer, OursHex(c.line)) << c.line;
  }
}

}  // namespace
