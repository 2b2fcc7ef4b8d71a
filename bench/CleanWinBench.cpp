// bench-option: link:zptidy_app
// The clean scan and the clean execution against the bare system loops they stand on: a recursive
// FindFirstFileExW walk of the same tree, and a DeleteFileW loop over the same files. Both sides run in
// one process, interleaved over several rounds; outputs are checked before any figure is printed.
#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchTimer.h"
#include "BenchTreeWin.h"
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

  std::vector<std::wstring> files = BenchMakeTree(root, folders, perFolder, L".cache");
  std::vector<double> scanOurs, scanBare;
  for (int r = 0; r < rounds && status == 0; ++r) {
    unsigned long long n = 0, bytes = 0;
    scanBare.push_back(BenchWallMs([&] { BenchBareWalk(root, &n, &bytes); }));
    NString json = StringNull();
    scanOurs.push_back(BenchWallMs([&] { json = CleanScan(nullptr, nullptr); }));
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
    std::vector<std::wstring> list = BenchMakeTree(root, execFolders, execPerFolder, L".cache");
    execBare.push_back(BenchWallMs([&] {
      for (const std::wstring& f : list) DeleteFileW(f.c_str());
    }));
    unsigned long long left = 0, bytes = 0;
    BenchBareWalk(root, &left, &bytes);
    list = BenchMakeTree(root, execFolders, execPerFolder, L".cache");
    CleanTaskResult result = {};
    const char* ids = "bench.0,bench.1,bench.2,bench.3,bench.4,bench.5,bench.6,bench.7,bench.8,bench.9";
    execOurs.push_back(BenchWallMs([&] { result = CleanExecute(ids, nullptr, nullptr); }));
    unsigned long long leftOurs = 0;
    BenchBareWalk(root, &leftOurs, &bytes);
    if (left != 0 || leftOurs != 0 || result.ok != list.size()) {
      fprintf(stderr, "exec outputs differ: bare left %llu, ours left %llu, ok %u of %zu\n", left, leftOurs,
              result.ok, list.size());
      status = 1;
    }
  }
  if (status == 0) Report("clean exec vs delete loop", execOurs, execBare);
  SetRuleTableOverride(nullptr, 0);
  RemoveTree(BenchUtf8(root).c_str());
  RemoveSelfTestDataDir();
  StringRelease(&sandbox);
  return status;
}
