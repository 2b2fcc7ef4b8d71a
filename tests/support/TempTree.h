// A scratch folder for file-system tests, created under the system's temporary folder and removed with
// everything in it when the object goes. Paths are UTF-8; relative paths use "/" and are turned into
// the system's separator.
#pragma once
#include <string>
#include <vector>

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  bool ok() const { return !root_.empty(); }
  const std::string& Root() const { return root_; }  // no trailing separator
  std::string Path(const std::string& relative) const;
  bool MakeDir(const std::string& relative) const;
  bool WriteFile(const std::string& relative, const std::string& content) const;
  bool ReadFile(const std::string& relative, std::string* content) const;
  bool Exists(const std::string& relative) const;
  // Names in a folder, sorted; "." and ".." left out.
  std::vector<std::string> Names(const std::string& relative) const;
  // A symbolic link made by the host system at relative, pointing at target (a full path in this
  // system's form). Under Wine it is a Unix symlink, which Windows code sees as a reparse point. False
  // where no such link can be made.
  bool MakeHostSymlink(const std::string& relative, const std::string& target);

  static char Separator();

 private:
  std::string root_;
  std::vector<std::string> links_;
};
