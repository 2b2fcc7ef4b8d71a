// A world of known folders for tests: the answers the system would give (the machine's folders, the
// profile folder recorded for the user, the shell's user folders), so that the program's own checks of
// NKnownFolders.h run on private folders and no test touches the machine's. Installed for the life of
// the record; the previous source comes back afterwards.
#pragma once
#include <string>

#include "NClasses/NKnownFolders.h"

struct TestFolderAnswers {
  std::string folder[kKnownFolderCount];  // by NKnownFolder; the profile's entry is the recorded profile
};

class TestFolderWorld {
 public:
  explicit TestFolderWorld(const TestFolderAnswers& answers);
  ~TestFolderWorld();
  TestFolderWorld(const TestFolderWorld&) = delete;
  TestFolderWorld& operator=(const TestFolderWorld&) = delete;
  // Changes one answer while installed.
  void Set(int id, const std::string& folder) { answers_.folder[id] = folder; }
  const std::string& Get(int id) const { return answers_.folder[id]; }

 private:
  static NString Machine(void* user, i32 id);
  static NString Profile(void* user);
  static NString Shell(void* user, i32 id);
  TestFolderAnswers answers_;
  NKnownFolderSource source_;
  const NKnownFolderSource* previous_;
};

// The answers of a world laid out under base: the profile base\profile with AppData\Local,
// AppData\Roaming, Desktop, Documents and Downloads in it, ProgramData base\programdata; the Windows
// folder, its drive and the program folders are the system's.
TestFolderAnswers FolderWorldUnder(const std::string& base);
