// Inputs the benchmarks read from the machine: the files of a system folder, and a whole file.
#pragma once
#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

// The files of a system folder (sorted by name, those with the suffix), concatenated up to n bytes and
// repeated when the folder holds less.
inline std::string BenchReadFolder(const char* dir, const char* suffix, size_t n) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      std::string s = e->d_name;
      if (s.size() > strlen(suffix) && s.compare(s.size() - strlen(suffix), strlen(suffix), suffix) == 0)
        names.push_back(s);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) {
    if (out.size() >= n) break;
    FILE* f = fopen((std::string(dir) + "/" + name).c_str(), "rb");
    if (!f) continue;
    char buf[65536];
    size_t got;
    while (out.size() < n && (got = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, got);
    fclose(f);
  }
  if (out.empty()) out = "x";
  while (out.size() < n) out += out.substr(0, n - out.size());
  out.resize(n);
  return out;
}

inline std::vector<unsigned char> BenchBytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// A whole file, empty when it cannot be read.
inline std::vector<unsigned char> BenchReadFile(const char* path) {
  std::vector<unsigned char> out;
  if (FILE* f = fopen(path, "rb")) {
    unsigned char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + got);
    fclose(f);
  }
  return out;
}
