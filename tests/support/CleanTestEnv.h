// A private world for the cleaning tests: the user folders the rules name (the profile, the local and
// roaming application data, ProgramData) are answered from a scratch tree (TestFolderWorld.h; the same
// variables of the environment point there too, for what reads them), the data folder lives there too,
// and the user's Downloads, Documents and Desktop are empty folders of that tree, so no test ever walks or
// cleans the machine's own files (in a fresh Wine prefix those folders are links to the Unix home).
#pragma once
#include <memory>
#include <string>

#include "TestFolderWorld.h"

class CleanTestEnv {
 public:
  CleanTestEnv();
  ~CleanTestEnv();
  CleanTestEnv(const CleanTestEnv&) = delete;
  CleanTestEnv& operator=(const CleanTestEnv&) = delete;

  bool ok() const { return ok_; }
  const std::string& Base() const { return base_; }
  std::string Local() const { return base_ + "\\profile\\AppData\\Local"; }
  std::string Roaming() const { return base_ + "\\profile\\AppData\\Roaming"; }
  std::string Profile() const { return base_ + "\\profile"; }
  std::string ProgramData() const { return base_ + "\\programdata"; }
  // The known folders the program is given while the world stands.
  TestFolderWorld* Folders() { return folders_.get(); }

  // Creates every folder of path below Base() (path is a full path).
  static bool MakeDirs(const std::string& path);
  // Writes a file (creating its folders) with the given last-write time in Unix seconds (0: now).
  static bool WriteFile(const std::string& path, const std::string& bytes, long long modified = 0);
  static bool Exists(const std::string& path);
  static std::string Read(const std::string& path);

 private:
  std::string base_;
  std::unique_ptr<TestFolderWorld> folders_;
  bool ok_ = false;
};
