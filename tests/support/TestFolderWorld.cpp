/*
 * Answers known-folder queries from a table of strings instead of the system. The constructor
 * installs a source whose callbacks get the object back through the user pointer and look up
 * answers_ at each call, so a later Set takes effect at once. The destructor puts back the source
 * it found, so nested worlds must end in reverse order.
 */
#include "TestFolderWorld.h"

namespace {
NString Text(const std::string& s) { return StringFromData(s.data(), static_cast<i32>(s.size())); }
}  // namespace

TestFolderWorld::TestFolderWorld(const TestFolderAnswers& answers) : answers_(answers) {
  source_ = {this, Machine, Profile, Shell};
  previous_ = KnownFolderSource();
  SetKnownFolderSource(&source_);
}

TestFolderWorld::~TestFolderWorld() {
  SetKnownFolderSource(previous_ == SystemKnownFolderSource() ? nullptr : previous_);
}

NString TestFolderWorld::Machine(void* user, i32 id) {
  // The id indexes the array directly and must be below kKnownFolderCount.
  return Text(static_cast<TestFolderWorld*>(user)->answers_.folder[id]);
}

NString TestFolderWorld::Profile(void* user) {
  return Text(static_cast<TestFolderWorld*>(user)->answers_.folder[kKnownProfile]);
}

NString TestFolderWorld::Shell(void* user, i32 id) {
  return Text(static_cast<TestFolderWorld*>(user)->answers_.folder[id]);
}

TestFolderAnswers FolderWorldUnder(const std::string& base) {
  TestFolderAnswers a;
  const NKnownFolderSource* system = SystemKnownFolderSource();
  // Asked of the system source itself, so the answers are real even while another world is
  // installed.
  for (int id : {kKnownWindows, kKnownSystemDrive, kKnownProgramFiles, kKnownProgramFilesX86}) {
    NString folder = system->machineFolder(system->user, id);
    // Copied out before the release below ends the use of the string.
    a.folder[id] = std::string(StringData(&folder), StringLength(&folder));
    StringRelease(&folder);
  }
  const std::string profile = base + "\\profile";
  a.folder[kKnownProgramData] = base + "\\programdata";
  a.folder[kKnownProfile] = profile;
  a.folder[kKnownLocalAppData] = profile + "\\AppData\\Local";
  a.folder[kKnownRoamingAppData] = profile + "\\AppData\\Roaming";
  a.folder[kKnownDesktop] = profile + "\\Desktop";
  a.folder[kKnownDocuments] = profile + "\\Documents";
  a.folder[kKnownDownloads] = profile + "\\Downloads";
  return a;
}
