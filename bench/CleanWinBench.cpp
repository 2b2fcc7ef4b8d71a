// bench-option: link:zptidy_app
// The clean scan and the clean execution against the bare system loops they stand on: a recursive
// FindFirstFileExW walk of the same tree, and a DeleteFileW loop over the same files. Both sides run in
// one process, interleaved over several rounds; outputs are checked before any figure is printed.
#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "BenchTimer.h"
#include "CleanExec.h"
#include "CleanRules.h"
#include "CleanScan.h"
#include "DataFolder.h"
#include "NClasses/NRuntime.h"

namespace {
const CleanRule kBenchRules[] = {
    {"bench.cache", "Bench", "bench", "%ZP_BENCH_ROOT%", "r", "i", 0, 0, 0},
};
// One rule per folder for the execution, so that no rule runs into its time budget (deleting is slow
// under Wine).
const CleanRule kExecRules[] = {
    {"bench.0", "Bench", "bench", "%ZP_BENCH_ROOT%\\d0", "r", "i", 0, 0, 0},
    {"bench.1", "Bench", "bench", "%ZP_BENCH_ROOT%\\d1", "r", "i", 0, 0, 0},
    {"bench.2", "Bench", "bench", "%ZP_BENCH_ROOT%\\d2", "r", "i", 0, 0, 0},
    {"bench.3", "Bench", "bench", "%ZP_BENCH_ROOT%\\d3", "r", "i", 0, 0, 0},
    {"bench.4", "Bench", "bench", "%ZP_BENCH_ROOT%\\d4", "r", "i", 0, 0, 0},
    {"bench.5", "Bench", "bench", "%ZP_BENCH_ROOT%\\d5", "r", "i", 0, 0, 0},
    {"bench.6", "Bench", "bench", "%ZP_BENCH_ROOT%\\d6", "r", "i", 0, 0, 0},
    {"bench.7", "Bench", "bench", "%ZP_BENCH_ROOT%\\d7", "r", "i", 0, 0, 0},
    {"bench.8", "Bench", "bench", "%ZP_BENCH_ROOT%\\d8", "r", "i", 0, 0, 0},
    {"bench.9", "Bench", "bench", "%ZP_BENCH_ROOT%\\d9", "r", "i", 0, 0, 0},
};

std::wstring W(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}

// folders x perFolder one-byte files; returns the paths.
std::vector<std::wstring> MakeTree(const std::wstring& root, int folders, int perFolder) {
  std::vector<std::wstring> files;
  CreateDirectoryW(root.c_str(), nullptr);
  for (int d = 0; d < folders; ++d) {
    std::wstring dir = root + L"\\d" + std::to_wstring(d);
    CreateDirectoryW(dir.c_str(), nullptr);
    for (int f = 0; f < perFolder; ++f) {
      std::wstring path = dir + L"\\f" + std::to_wstring(f) + L".cache";
      HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD put = 0;
      WriteFile(h, "x", 1, &put, nullptr);
      CloseHandle(h);
      files.push_back(path);
    }
  }
  return files;
}

void BareWalk(const std::wstring& dir, unsigned long long* files, unsigned long long* bytes) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (fd.cFileName[0] == L'.' && (!fd.cFileName[1] || (fd.cFileName[1] == L'.' && !fd.cFileName[2]))) continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) BareWalk(dir + L"\\" + fd.cFileName, files, bytes);
    } else {
      *files += 1;
      *bytes += (static_cast<unsigned long long>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

std::string W2U(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  return s;
}

template <typename Fn>
double Ms(Fn fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void Report(const char* name, std::vector<double> ours, std::vector<double> peer) {
  std::sort(ours.begin(), ours.end());
  std::sort(peer.begin(), peer.end());
  double mo = ours[ours.size() / 2], mp = peer[peer.size() / 2];
  printf("%-28s ours %9.1f ms [%.1f..%.1f]  bare %9.1f ms [%.1f..%.1f]  ratio %.2f\n", name, mo, ours.front(),
         ours.back(), mp, peer.front(), peer.back(), mp > 0 ? mo / mp : 0.0);
  fflush(stdout);
}

// The number of the rule group's "files" in the scan's reply.
unsigned long long FilesOf(const NString* json) {
  const char* at = strstr(StringData(json), "\"files\":");
  return at ? strtoull(at + 8, nullptr, 10) : 0;
}
}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  NString sandbox = CreateSelfTestDataDir("clean bench");
  if (StringLength(&sandbox) == 0) return 1;
  const int folders = o.smoke ? 5 : 100;
  const int perFolder = o.smoke ? 20 : 1000;
  const int rounds = o.smoke ? 1 : 5;
  // Outside the data folder (the sandbox): the program's own folders are never cleaned.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring root = std::wstring(temp) + L"zp_bench_tree_" + std::to_wstring(GetCurrentProcessId());
  SetEnvironmentVariableW(L"ZP_BENCH_ROOT", root.c_str());
  SetRuleTableOverride(kBenchRules, 1);
  int status = 0;

  std::vector<std::wstring> files = MakeTree(root, folders, perFolder);
  std::vector<double> scanOurs, scanBare;
  for (int r = 0; r < rounds && status == 0; ++r) {
    unsigned long long n = 0, bytes = 0;
    scanBare.push_back(Ms([&] { BareWalk(root, &n, &bytes); }));
    NString json = StringNull();
    scanOurs.push_back(Ms([&] { json = CleanScan(nullptr, nullptr); }));
    if (n != files.size() || FilesOf(&json) != n) {
      fprintf(stderr, "scan counts differ: bare %llu, scan %llu, made %zu\n", n, FilesOf(&json), files.size());
      status = 1;
    }
    StringRelease(&json);
  }
  if (status == 0) Report("clean scan vs walk", scanOurs, scanBare);

  // Deleting: each side gets a fresh tree of the same shape every round.
  for (const std::wstring& f : files) DeleteFileW(f.c_str());
  SetRuleTableOverride(kExecRules, 10);
  const int execFolders = o.smoke ? 2 : 10;
  const int execPerFolder = o.smoke ? 20 : 200;
  std::vector<double> execOurs, execBare;
  for (int r = 0; r < rounds && status == 0; ++r) {
    std::vector<std::wstring> list = MakeTree(root, execFolders, execPerFolder);
    execBare.push_back(Ms([&] {
      for (const std::wstring& f : list) DeleteFileW(f.c_str());
    }));
    unsigned long long left = 0, bytes = 0;
    BareWalk(root, &left, &bytes);
    list = MakeTree(root, execFolders, execPerFolder);
    CleanTaskResult result = {};
    execOurs.push_back(Ms([&] { result = CleanExecute("bench.0,bench.1,bench.2,bench.3,bench.4,bench.5,bench.6,bench.7,bench.8,bench.9", nullptr, nullptr); }));
    unsigned long long leftOurs = 0;
    BareWalk(root, &leftOurs, &bytes);
    if (left != 0 || leftOurs != 0 || result.ok != list.size()) {
      fprintf(stderr, "exec outputs differ: bare left %llu, ours left %llu, ok %u of %zu\n", left, leftOurs,
              result.ok, list.size());
      status = 1;
    }
  }
  if (status == 0) Report("clean exec vs delete loop", execOurs, execBare);
  SetRuleTableOverride(nullptr, 0);
  RemoveTree(W2U(root).c_str());
  RemoveSelfTestDataDir();
  StringRelease(&sandbox);
  return status;
}
