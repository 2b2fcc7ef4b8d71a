// bench-option: link:zptidy_app
// The clean scan and the clean execution against the bare system loops they stand on: a recursive
// FindFirstFileExW walk of the same tree, and a DeleteFileW loop over the same files. Both sides run in
// one process, interleaved over several rounds (the order alternating in both rows); outputs are checked
// before any figure is printed. The clean's cost per file is then split into the steps each file takes:
// the listing that shows it, the open through its folder's handle, the check of what was opened
// (identity and the name the system records), the delete mark, the close (where the system deletes),
// and the listing that settles the folder's deletes; each rule's set-up (the gate's judgement of its
// folder, and the folder's open from its volume's root) is shared out over the rule's files, and the
// rest is the walk and the rule filters. The bare loop is split the same way into the two calls a
// DeleteFileW makes (an open asking for the delete at close, and the close). --rounds N sets the number
// of rounds (5).
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchTimer.h"
#include "BenchTreeWin.h"
#include "CleanExec.h"
#include "CleanRules.h"
#include "CleanScan.h"
#include "DataFolder.h"
#include "EnvExpand.h"
#include "NClasses/NFileAt.h"
#include "NClasses/NRuntime.h"
#include "SafetyGate.h"
#include "VerifiedFile.h"

namespace {
// The tree lies in the user's local application-data folder, which the rule templates reach through the
// system's folder (a template never takes a folder from the environment).
const char kTreeName[] = "zp_bench_tree_";

// Rule tables whose templates live as long as the table: one rule for the scan, and one per folder for
// the execution, so that no rule runs into its time budget (deleting is slow under Wine).
struct BenchRules {
  std::vector<std::string> ids, templates;
  std::vector<CleanRule> rules;
  void Add(const std::string& id, const std::string& pathTemplate) {
    ids.push_back(id);
    templates.push_back(pathTemplate);
  }
  void Install() {
    rules.clear();
    for (size_t i = 0; i < ids.size(); ++i) {
      rules.push_back({ids[i].c_str(), "Bench", "bench", templates[i].c_str(), "r", "i", 0, 0, 0});
    }
    SetRuleTableOverride(rules.data(), static_cast<i32>(rules.size()));
  }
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

struct Names {
  std::vector<std::string> names;
};

bool KeepName(const NFileAtEntry* e, void* user) {
  static_cast<Names*>(user)->names.push_back(e->name);
  return true;
}

bool CountEntry(const NFileAtEntry*, void* user) {
  ++*static_cast<int*>(user);
  return true;
}

// The steps of one file of the clean, each timed over every file of the tree (microseconds in total).
struct Split {
  double gate = 0, folder = 0, list = 0, open = 0, check = 0, mark = 0, close = 0, settle = 0;
  unsigned long long files = 0;
};

// The bare loop's two steps per file, as DeleteFileW takes them.
struct BareSplit {
  double open = 0, close = 0;
  unsigned long long files = 0;
};

double MicrosSince(LARGE_INTEGER start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Tick() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t;
}

// The clean's steps on every file of the tree root\d<i>, folder by folder. False when a file was left.
bool SplitOneTree(const std::wstring& root, int folders, Split* split) {
  bool ok = true;
  // As in the clean, the gate's rows are looked up once for all the rules.
  NGateBatch batch;
  GateBatchBegin(&batch);
  for (int d = 0; d < folders && ok; ++d) {
    NVerifiedFolder folder;
    VerifiedFolderInit(&folder);
    const std::string path = BenchUtf8(root + L"\\d" + std::to_wstring(d));
    LARGE_INTEGER t = Tick();
    ok = CheckCleanTarget(path.c_str(), nullptr);
    split->gate += MicrosSince(t);
    t = Tick();
    ok = ok && VerifiedFolderOpenPath(&folder, path.c_str()) == kFileActOk;
    split->folder += MicrosSince(t);
    Names listed;
    t = Tick();
    if (ok) ok = FileAtList(&folder.handle, KeepName, &listed) == 0;
    split->list += MicrosSince(t);
    for (const std::string& name : listed.names) {
      NFileHandle h;
      FileHandleInit(&h);
      t = Tick();
      ok = ok && FileAtOpen(&folder.handle, name.c_str(), kFileAtDelete, kFileAtFile, &h) == 0;
      split->open += MicrosSince(t);
      NFileAtInfo info;
      NString recorded = StringNull();
      t = Tick();
      ok = ok && FileAtQueryOpened(&h, &info, &recorded);
      split->check += MicrosSince(t);
      StringRelease(&recorded);
      t = Tick();
      ok = ok && FileAtSetDeletePending(&h, true) == 0;
      split->mark += MicrosSince(t);
      t = Tick();
      FileHandleClose(&h);
      split->close += MicrosSince(t);
      ++split->files;
    }
    int left = 0;
    t = Tick();
    if (ok) ok = FileAtList(&folder.handle, CountEntry, &left) == 0 && left == 0;
    split->settle += MicrosSince(t);
    VerifiedFolderRelease(&folder);
  }
  GateBatchEnd(&batch);
  return ok;
}

// The bare loop's steps on every file of list. False when a file was left.
bool SplitBare(const std::vector<std::wstring>& list, BareSplit* split) {
  bool ok = true;
  for (const std::wstring& f : list) {
    LARGE_INTEGER t = Tick();
    HANDLE h = CreateFileW(f.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    split->open += MicrosSince(t);
    t = Tick();
    ok = CloseHandle(h) && ok;
    split->close += MicrosSince(t);
    ++split->files;
  }
  return ok;
}

// --rounds N, when given; else the default.
int RoundsOf(int argc, char** argv, const BenchOptions& o, int fallback) {
  if (o.smoke) return 1;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--rounds") == 0) return o.rounds;
  return fallback;
}
}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  NString sandbox = CreateSelfTestDataDir("clean bench");
  if (StringLength(&sandbox) == 0) return 1;
  const int folders = o.smoke ? 5 : 100;
  const int perFolder = o.smoke ? 20 : 1000;
  const int rounds = RoundsOf(argc, argv, o, 5);
  // Outside the data folder (the sandbox): the program's own folders are never cleaned.
  NString local = TemplateVariableFolder("LOCALAPPDATA");
  if (StringLength(&local) == 0) return 1;
  const std::string tree = kTreeName + std::to_string(GetCurrentProcessId());
  const std::wstring root = BenchWide(std::string(StringData(&local)) + "\\" + tree);
  StringRelease(&local);
  BenchRules scanRules, execRules;
  scanRules.Add("bench.cache", "%LOCALAPPDATA%\\" + tree);
  for (int i = 0; i < 10; ++i) {
    execRules.Add("bench." + std::to_string(i), "%LOCALAPPDATA%\\" + tree + "\\d" + std::to_string(i));
  }
  scanRules.Install();
  int status = 0;

  // --filter scan or --filter exec runs one of the two comparisons.
  const bool scan = !o.filter || strstr("clean scan vs walk", o.filter);
  const bool exec = !o.filter || strstr("clean exec vs delete loop", o.filter);
  std::vector<std::wstring> files = scan ? BenchMakeTree(root, folders, perFolder, L".cache") : std::vector<std::wstring>();
  std::vector<double> scanOurs, scanBare;
  for (int r = 0; scan && r < rounds && status == 0; ++r) {
    unsigned long long n = 0, bytes = 0;
    NString json = StringNull();
    // Which side goes first alternates from round to round.
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (r % 2 == 0)) {
        scanBare.push_back(BenchWallMs([&] { BenchBareWalk(root, &n, &bytes); }));
      } else {
        scanOurs.push_back(BenchWallMs([&] { json = CleanScan(nullptr, nullptr); }));
      }
    }
    if (n != files.size() || FilesOf(&json) != n) {
      fprintf(stderr, "scan counts differ: bare %llu, scan %llu, made %zu\n", n, FilesOf(&json), files.size());
      status = 1;
    }
    StringRelease(&json);
  }
  if (status == 0 && scan) Report("clean scan vs walk", scanOurs, scanBare);

  // Deleting: each side gets a fresh tree of the same shape every round.
  for (const std::wstring& f : files) DeleteFileW(f.c_str());
  execRules.Install();
  const int execFolders = o.smoke ? 2 : 10;
  const int execPerFolder = o.smoke ? 20 : 200;
  std::vector<double> execOurs, execBare;
  const char* ids = "bench.0,bench.1,bench.2,bench.3,bench.4,bench.5,bench.6,bench.7,bench.8,bench.9";
  for (int r = 0; exec && r < rounds && status == 0; ++r) {
    // Each side gets a fresh tree of the same shape; which goes first alternates from round to round.
    for (int side = 0; side < 2 && status == 0; ++side) {
      bool bare = (side == 0) == (r % 2 == 0);
      std::vector<std::wstring> list = BenchMakeTree(root, execFolders, execPerFolder, L".cache");
      CleanTaskResult result = {};
      if (bare) {
        execBare.push_back(BenchWallMs([&] {
          for (const std::wstring& f : list) DeleteFileW(f.c_str());
        }));
      } else {
        execOurs.push_back(BenchWallMs([&] { result = CleanExecute(ids, nullptr, nullptr); }));
      }
      unsigned long long left = 0, bytes = 0;
      BenchBareWalk(root, &left, &bytes);
      if (left != 0 || (!bare && result.ok != list.size())) {
        fprintf(stderr, "exec outputs differ: %s left %llu, ok %u of %zu\n", bare ? "bare" : "ours", left, result.ok,
                list.size());
        status = 1;
      }
    }
  }
  if (status == 0 && exec) Report("clean exec vs delete loop", execOurs, execBare);
  // Where the time of each side goes, per file; the order alternating as above.
  Split split;
  BareSplit bareSplit;
  for (int r = 0; exec && r < rounds && status == 0; ++r) {
    for (int side = 0; side < 2 && status == 0; ++side) {
      std::vector<std::wstring> list = BenchMakeTree(root, execFolders, execPerFolder, L".cache");
      bool bare = (side == 0) == (r % 2 == 0);
      unsigned long long left = 0, bytes = 0;
      bool ok = bare ? SplitBare(list, &bareSplit) : SplitOneTree(root, execFolders, &split);
      BenchBareWalk(root, &left, &bytes);
      if (!ok || left != 0) {
        fprintf(stderr, "split: the %s steps left a file or failed\n", bare ? "bare" : "clean's");
        status = 1;
      }
    }
  }
  if (status == 0 && split.files > 0) {
    std::sort(execOurs.begin(), execOurs.end());
    std::sort(execBare.begin(), execBare.end());
    const double n = static_cast<double>(split.files);
    const double perFileOurs = execOurs[execOurs.size() / 2] * 1000.0 / (execFolders * execPerFolder);
    const double perFileBare = execBare[execBare.size() / 2] * 1000.0 / (execFolders * execPerFolder);
    const double steps =
        (split.gate + split.folder + split.list + split.open + split.check + split.mark + split.close + split.settle) / n;
    const double bareFiles = static_cast<double>(bareSplit.files);
    printf("clean exec per file (us): rule gate %.1f, rule folder open %.1f, list %.1f, open %.1f, check %.1f, mark %.1f, close and delete "
           "%.1f, settle %.1f; walk and filters %.1f; total %.1f\n",
           split.gate / n, split.folder / n, split.list / n, split.open / n, split.check / n, split.mark / n, split.close / n,
           split.settle / n, perFileOurs - steps, perFileOurs);
    printf("bare loop per file (us): open %.1f, close and delete %.1f; total %.1f\n", bareSplit.open / bareFiles,
           bareSplit.close / bareFiles, perFileBare);
  }
  SetRuleTableOverride(nullptr, 0);
  RemoveTree(BenchUtf8(root).c_str());
  RemoveSelfTestDataDir();
  StringRelease(&sandbox);
  return status;
}
