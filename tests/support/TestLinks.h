// Folder links for tests that must show what a link does to path checks. Under Wine, CreateSymbolicLinkW
// creates nothing, but a Unix symbolic link inside the prefix shows up as a reparse point, so the helper
// makes one of those there.
#pragma once
#include <string>

// Makes link (a Windows path whose folder exists) point at target (an existing Windows path) and waits
// until the system sees it. False when no link could be made.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target);
// A Unix file symlink at link pointing at the existing file target. Under Wine it looks like a plain file,
// and deleting or moving it by name acts on the target. False when none could be made.
bool MakeFileLink(const std::wstring& link, const std::wstring& target);
// A file made by the host system in folder (a Windows path) under a name Windows code could not create,
// such as "c." or "d " (Win32 trims those). False when it could not be made.
bool MakeHostFile(const std::wstring& folder, const std::string& name, const std::string& content);
// The drive letters tests may map, all of them (lower case). Drive letters belong to the whole prefix, so a
// letter one test maps shows up in every program running beside it; a test that needs a letter with no
// drive behind it takes one outside these (MissingDriveRoot), which no test running beside it can map.
extern const char kTestDriveLetters[];
// Maps drive letter (e.g. 'y') to the folder target (a Windows path) as another drive, or removes the
// mapping when target is empty. Under Wine this is a link in the prefix's dosdevices folder. False where
// it cannot be done, and for a letter outside kTestDriveLetters.
bool MapDriveLetter(char letter, const std::wstring& target);
// The root ("R:\\") of a letter with no drive that no test maps; empty when there is none.
std::string MissingDriveRoot();
// A second volume for one scope: a new folder on the host's memory file system (another file system than
// the prefix's drives) under the drive letter given, both taken away again when the scope ends, whatever
// its outcome. The folder is always made new, so nothing another test made is ever removed.
class SecondVolume {
 public:
  explicit SecondVolume(char letter);
  ~SecondVolume();
  SecondVolume(const SecondVolume&) = delete;
  SecondVolume& operator=(const SecondVolume&) = delete;
  bool ok() const { return mapped_; }

 private:
  char letter_;
  std::wstring folder_;  // empty when none was made
  bool mapped_ = false;
};
// Waits until the system names path through the drive letter given (Wine learns of a changed drive link
// only when it next looks). False when it never does.
bool WaitForFinalLetter(const std::wstring& path, wchar_t letter);
// Removes a folder tree without following any link inside it.
void RemoveTreeNoFollow(const std::wstring& folder);
// The Unix path of a Windows path under Wine; empty elsewhere.
std::string UnixPathOf(const std::wstring& path);
// Runs a /bin/sh command of the host system and waits until it has finished, at most about seconds.
bool RunUnixCommand(const std::string& command, int seconds);

// A host program that exchanges two names atomically (renameat2 with RENAME_EXCHANGE), the way a program
// racing the cleaner swaps a scanned folder with a link. Built from C source with the host's compiler
// into folder (a Windows path whose removal removes it); returns its Unix path, empty when it cannot be
// built (not under Wine, or no compiler).
std::string BuildHostSwapper(const std::wstring& folder);
// Exchanges the names a and b (Windows paths) once.
bool ExchangeNames(const std::string& swapper, const std::wstring& a, const std::wstring& b);

// Exchanges a and b over and over from Start until Stop (or until maxSeconds have passed), leaving the
// two names as they were found. Start returns once the loop runs; Stop returns once it has ended.
class NameSwapper {
 public:
  NameSwapper(const std::string& swapper, const std::wstring& work) : swapper_(swapper), work_(work) {}
  ~NameSwapper() { Stop(); }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;
  bool Start(const std::wstring& a, const std::wstring& b, int maxSeconds);
  // The number of exchanges made; -1 when none ran or its end was not seen.
  long Stop();

 private:
  std::string swapper_;
  std::wstring work_;
  bool running_ = false;
  int run_ = 0;
};
