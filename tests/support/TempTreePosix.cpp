/*
 * Makes a private folder with mkdtemp and serves file operations inside it through plain libc
 * calls. Relative names go through Path, so the operations share root_, which is set once in the
 * constructor. An empty root_ means the folder could not be made, and the destructor then deletes
 * nothing.
 */
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "TempTree.h"

namespace {
// FTW_DEPTH hands over a folder after its contents, so remove() finds it already empty; a nonzero
// result would end the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
}  // namespace

char TempTree::Separator() { return '/'; }

TempTree::TempTree() {
  const char* base = getenv("TMPDIR");
  // mkdtemp overwrites the six X characters in place, so it needs this writable string.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/nimbus-test-XXXXXX";
  if (mkdtemp(&pattern[0])) root_ = pattern;
}

TempTree::~TempTree() {
  // FTW_PHYS: links are removed, never followed.
  if (!root_.empty()) nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempTree::Path(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

bool TempTree::MakeDir(const std::string& relative) const { return mkdir(Path(relative).c_str(), 0755) == 0; }

bool TempTree::WriteFile(const std::string& relative, const std::string& content) const {
  FILE* f = fopen(Path(relative).c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  // fclose comes first so the file is closed even after a short write; its result counts because
  // buffered data may fail only when flushed.
  return fclose(f) == 0 && ok;
}

bool TempTree::ReadFile(const std::string& relative, std::string* content) const {
  content->clear();
  FILE* f = fopen(Path(relative).c_str(), "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) content->append(buffer, n);
  fclose(f);
  return true;
}

bool TempTree::Exists(const std::string& relative) const {
  struct stat st;
  // lstat looks at the link itself, so a dangling link still exists.
  return lstat(Path(relative).c_str(), &st) == 0;
}

std::vector<std::string> TempTree::Names(const std::string& relative) const {
  std::vector<std::string> names;
  DIR* d = opendir(Path(relative).c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool TempTree::MakeHostSymlink(const std::string& relative, const std::string& target) {
  if (symlink(target.c_str(), Path(relative).c_str()) != 0) return false;
  links_.push_back(Path(relative));
  return true;
}
