// bench-option: link:zptidy_app
// The storage analyses against what they stand on or compete with, both sides in one run:
//   space scan of a 100,000-file tree vs a bare FindFirstFileExW walk of it (both under Wine: the scan
//   walks, sorts every file into its top-level folder, category and the largest files; the bare walk only
//   counts files and bytes);
//   duplicate scan of a metadata-heavy tree (the same files, all below the minimum) vs the bare walk;
//   duplicate scan of a hashing-heavy tree (400 files of 4 MiB, 80 groups of five copies) vs rdfind run
//   natively on the same folder (timed by the shell that runs it). Like for like: rdfind computes SHA-256
//   as the finder does (-checksum sha256; its default is SHA-1) and, as the finder does with its 4 KiB
//   edge fingerprints, first compares sizes and the files' first and last bytes; it only reports
//   (-dryrun true). Ours reads through Wine, rdfind through the Linux kernel directly. The row is followed
//   by where our scan's time goes: the walk, the edge fingerprints of every file and the hashing, each
//   timed on its own.
// Outputs are checked first (file counts, duplicate counts); rounds alternate which side goes first.
// --filter space|metadata|hashing runs only the rows whose name contains the text.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchTimer.h"
#include "BenchTreeWin.h"
#include "DataFolder.h"
#include "DuplicateFinder.h"
#include "FileDigest.h"
#include "NClasses/NRuntime.h"
#include "StorageAnalysis.h"

namespace {

// count files of size bytes in groups of five copies, each group different from the others (the finder
// reports at most 80 groups); returns their paths.
std::vector<std::string> MakeHashTree(const std::wstring& root, int count, size_t size) {
  std::vector<std::string> paths;
  CreateDirectoryW(root.c_str(), nullptr);
  std::string bytes(size, '\0');
  unsigned state = 12345;
  for (int i = 0; i < count; ++i) {
    if (i % 5 == 0) {
      for (size_t k = 0; k < size; k += 4) {
        state = state * 1664525u + 1013904223u;
        memcpy(&bytes[k], &state, std::min<size_t>(4, size - k));
      }
    }
    std::wstring dir = root + L"\\g" + std::to_wstring(i % 10);
    CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring file = dir + L"\\h" + std::to_wstring(i) + L".bin";
    BenchWriteFile(file, bytes);
    paths.push_back(BenchUtf8(file));
  }
  return paths;
}

void Report(const char* name, const char* peer, std::vector<double> ours, std::vector<double> other) {
  std::sort(ours.begin(), ours.end());
  std::sort(other.begin(), other.end());
  double mo = ours[ours.size() / 2], mp = other[other.size() / 2];
  printf("%-34s ours %9.1f ms [%.1f..%.1f]  %s %9.1f ms [%.1f..%.1f]  ratio %.2f\n", name, mo, ours.front(),
         ours.back(), peer, mp, other.front(), other.back(), mp > 0 ? mo / mp : 0.0);
  fflush(stdout);
}

unsigned long long NumberAfter(const std::string& json, const char* key) {
  size_t at = json.find(key);
  return at == std::string::npos ? ~0ull : strtoull(json.c_str() + at + strlen(key), nullptr, 10);
}

std::string Take(NString s) {
  std::string out(StringData(&s), StringLength(&s));
  StringRelease(&s);
  return out;
}

typedef char*(CDECL* UnixNameFn)(const wchar_t*);

std::string UnixPath(const std::wstring& path) {
  UnixNameFn toUnix = reinterpret_cast<UnixNameFn>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  char* p = toUnix ? toUnix(path.c_str()) : nullptr;
  if (!p) return std::string();
  std::string s(p);
  HeapFree(GetProcessHeap(), 0, p);
  return s;
}

std::string ReadText(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs rdfind natively on the folder; the shell times it and reports the milliseconds and the number
// of duplicate files rdfind found. Wine returns before the Unix process ends, so the shell's last act
// is the marker file that this waits for. False when rdfind is not installed or does not finish.
bool RunRdfind(const std::wstring& work, const std::wstring& tree, u64 minimum, double* ms, unsigned long long* dups) {
  std::string unixWork = UnixPath(work), unixTree = UnixPath(tree);
  if (unixWork.empty() || GetFileAttributesW(L"Z:\\usr\\bin\\rdfind") == INVALID_FILE_ATTRIBUTES) return false;
  std::wstring marker = work + L"\\rdfind.done";
  DeleteFileW(marker.c_str());
  std::string script = "cd '" + unixWork + "' && s=$(date +%s%N) && /usr/bin/rdfind -dryrun true -checksum sha256 -minsize " +
                       std::to_string(minimum) + " -outputname results.txt '" + unixTree +
                       "' >/dev/null 2>&1; e=$(date +%s%N); echo $(( (e - s) / 1000 )) > rdfind.us; "
                       "grep -c DUPTYPE_WITHIN_SAME_TREE results.txt > rdfind.dups; touch rdfind.done";
  std::string line = "Z:\\bin\\sh -c \"" + script + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int i = 0; i < 60000 && GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(5);
  if (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  *ms = atof(ReadText(work + L"\\rdfind.us").c_str()) / 1000.0;
  *dups = strtoull(ReadText(work + L"\\rdfind.dups").c_str(), nullptr, 10);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  NString sandbox = CreateSelfTestDataDir("storage bench");
  if (StringLength(&sandbox) == 0) return 1;
  const int rounds = o.smoke ? 1 : 5;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring work = std::wstring(temp) + L"zp_storage_bench_" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(work.c_str(), nullptr);
  const std::wstring small = work + L"\\small", hashed = work + L"\\hashed";
  int status = 0;

  if (BenchWanted(o, "space scan vs walk") || BenchWanted(o, "duplicate scan, metadata vs walk")) {
    const int folders = o.smoke ? 5 : 100, perFolder = o.smoke ? 20 : 1000;
    BenchMakeTree(small, folders, perFolder, L".txt");
    const unsigned long long made = static_cast<unsigned long long>(folders) * perFolder;
    const std::string smallRoot = BenchUtf8(small);
    std::vector<double> spaceOurs, bareA, dupMetaOurs, bareB;
    for (int r = 0; r < rounds && status == 0; ++r) {
      unsigned long long n = 0, bytes = 0;
      std::string space, dup;
      auto ours = [&] {
        spaceOurs.push_back(BenchWallMs([&] { space = Take(SpaceScan(smallRoot.c_str(), 0, nullptr, nullptr)); }));
      };
      auto meta = [&] {
        dupMetaOurs.push_back(BenchWallMs([&] { dup = Take(DuplicateScan(smallRoot.c_str(), 0, nullptr, nullptr)); }));
      };
      auto bare = [&](std::vector<double>* into) {
        into->push_back(BenchWallMs([&] {
          n = 0;
          BenchBareWalk(small, &n, &bytes);
        }));
      };
      if (r % 2) ours(), bare(&bareA), meta(), bare(&bareB);
      else bare(&bareA), ours(), bare(&bareB), meta();
      if (n != made || NumberAfter(space, "\"stats\":{\"files\":") != made || NumberAfter(dup, "\"groupCount\":") != 0) {
        fprintf(stderr, "walk outputs differ: bare %llu, made %llu\n%s\n", n, made, dup.c_str());
        status = 1;
      }
    }
    if (status == 0) {
      Report("space scan vs walk (files)", "bare", spaceOurs, bareA);
      Report("duplicate scan, metadata vs walk", "bare", dupMetaOurs, bareB);
    }
  }

  if (status == 0 && BenchWanted(o, "duplicate scan, hashing vs rdfind")) {
    const int count = o.smoke ? 10 : 400;
    const size_t size = o.smoke ? 65536 : 4u << 20;
    const std::vector<std::string> files = MakeHashTree(hashed, count, size);
    const std::string hashedRoot = BenchUtf8(hashed);
    std::vector<double> dupOurs, dupPeer, walkMs, edgeMs, hashMs;
    bool peer = true;
    for (int r = 0; r < rounds && status == 0 && peer; ++r) {
      std::string dup;
      double peerMs = 0;
      unsigned long long peerDups = 0;
      auto ours = [&] {
        dupOurs.push_back(BenchWallMs([&] { dup = Take(DuplicateScan(hashedRoot.c_str(), 1, nullptr, nullptr)); }));
      };
      auto other = [&] {
        peer = RunRdfind(work, hashed, 1, &peerMs, &peerDups);
        dupPeer.push_back(peerMs);
      };
      if (r % 2) ours(), other();
      else other(), ours();
      if (!peer) break;
      unsigned long long groups = NumberAfter(dup, "\"groupCount\":"), found = NumberAfter(dup, "\"duplicateFiles\":");
      if (groups != static_cast<unsigned long long>(count / 5) || found != groups * 4 || peerDups != found) {
        fprintf(stderr, "duplicate outputs differ: ours %llu groups %llu files, rdfind %llu\n", groups, found, peerDups);
        status = 1;
      }
      // The scan's stages on their own: every file is a candidate here, so each is fingerprinted and hashed.
      unsigned long long n = 0, bytes = 0;
      walkMs.push_back(BenchWallMs([&] { BenchBareWalk(hashed, &n, &bytes); }));
      edgeMs.push_back(BenchWallMs([&] {
        NReadOnlyScan scan;
        ReadOnlyScanInit(&scan);
        for (const std::string& f : files) {
          u64 fingerprint = 0;
          NFileIdentity identity;
          bool known = false;
          QuickFingerprintIn(&scan, f.c_str(), size, &fingerprint, &identity, &known);
        }
        ReadOnlyScanRelease(&scan);
      }));
      hashMs.push_back(BenchWallMs([&] {
        NFileHashBuffer buffer;
        FileHashBufferInit(&buffer);
        char hex[65];
        for (const std::string& f : files) HashFileSha256With(&buffer, f.c_str(), nullptr, hex);
        FileHashBufferRelease(&buffer);
      }));
    }
    if (status == 0 && peer) {
      Report("duplicate scan, hashing vs rdfind", "rdfind", dupOurs, dupPeer);
      std::sort(walkMs.begin(), walkMs.end());
      std::sort(edgeMs.begin(), edgeMs.end());
      std::sort(hashMs.begin(), hashMs.end());
      printf("  ours by stage (medians): walk %.1f ms, edge fingerprints with the link check %.1f ms, SHA-256 of %d x "
             "%zu bytes %.1f ms\n",
             walkMs[walkMs.size() / 2], edgeMs[edgeMs.size() / 2], count, size, hashMs[hashMs.size() / 2]);
    }
    if (!peer) printf("rdfind not available: hashing-heavy comparison skipped\n");
  }

  RemoveTree(BenchUtf8(work).c_str());
  RemoveSelfTestDataDir();
  StringRelease(&sandbox);
  return status;
}
