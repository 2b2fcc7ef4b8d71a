// The machine's and the user's folders as the system records them, never as the environment says. An
// elevated program must not let a variable (SystemRoot, LOCALAPPDATA, USERPROFILE, ...) or a per-user
// shell-folder setting, both of which any program of the user can change, decide where it cleans, keeps
// its data or writes a report:
//   - machine folders (the Windows folder, the program folders, ProgramData) come from the system's own
//     calls (GetSystemWindowsDirectoryW, the known folders of the process token), which read only what
//     administrators can change;
//   - the user's profile folder is the one the system records for the token's SID (ProfileList, which
//     only administrators can change);
//   - the other user folders (application data, Desktop, Documents, Downloads) come from the shell, and are
//     taken only when they lie inside that profile folder, on a local fixed volume, with no link on the
//     way (from the profile folder down, each folder is opened relative to the one above it, and must be
//     found exactly where the text says).
// The answers come from a source that a test world replaces; the checks stay the same.
#pragma once
#include "NString.h"

enum NKnownFolder : i32 {
  kKnownWindows = 0,
  kKnownSystemDrive = 1,  // the Windows folder's drive ("C:")
  kKnownProgramFiles = 2,
  kKnownProgramFilesX86 = 3,
  kKnownProgramData = 4,
  kKnownProfile = 5,
  kKnownLocalAppData = 6,
  kKnownRoamingAppData = 7,
  kKnownDesktop = 8,
  kKnownDocuments = 9,
  kKnownDownloads = 10,
  kKnownFolderCount = 11,
};

// The user folders: the profile and those that must lie inside it.
inline bool IsUserKnownFolder(i32 id) { return id >= kKnownProfile && id < kKnownFolderCount; }

// Refusals of a user folder (customer codes, bit 29 set); the system's error numbers otherwise.
enum : u32 {
  kKnownFolderOutsideProfile = 0x20000111,  // not inside the user's own profile folder
  kKnownFolderNoProfile = 0x20000112,       // the system records no profile folder for the user
};

// Where the answers come from. Each function returns the folder's text (no trailing separator), empty
// when there is none.
struct NKnownFolderSource {
  void* user;
  NString (*machineFolder)(void* user, i32 id);  // kKnownWindows .. kKnownProgramData
  NString (*profileFolder)(void* user);          // as the system records it for the user
  NString (*shellFolder)(void* user, i32 id);    // kKnownLocalAppData .. kKnownDownloads: the shell's answer
};
// Replaces the source (null: the system's). Set by one thread while no other asks for folders.
void SetKnownFolderSource(const NKnownFolderSource* source);
const NKnownFolderSource* KnownFolderSource();
// The system's own source.
const NKnownFolderSource* SystemKnownFolderSource();

// The folder, checked as above: 0 and its text in out, or a refusal with the refused folder's text in
// out (so that the refusal can name it; empty when there was no answer at all). A user folder that does
// not exist is kFileAtNotFound (2) or kFileAtPathNotFound (3); a link on the way kHeldFolderChanged; a folder
// not on a local fixed volume kHeldFolderNotLocal (NHeldFolder.h).
u32 KnownFolderPath(i32 id, NString* out);
// A batch of questions on one thread (a scan, a clean, a restore): while it is open, each folder is
// resolved and checked once, and every later question in the batch gets that answer. Batches nest; the
// answers go with the outermost one.
struct NKnownFolderBatch {
  void* answers;
  void* previous;
};
void KnownFolderBatchBegin(NKnownFolderBatch* batch);
void KnownFolderBatchEnd(NKnownFolderBatch* batch);

// The text only, without checks: empty unless KnownFolderPath answers 0.
NString KnownFolderText(i32 id);
// The checks of one user folder against the profile folder (the folder may be the profile itself): 0, or
// the refusal KnownFolderPath gives. Builds without a file system check the text only.
u32 CheckFolderInsideProfile(const char* profile, const char* folder);

// ---- Text rules ----

// The profile path as the system stores it with %SystemDrive%, %SystemRoot% and %windir% (any ASCII
// case) replaced from windowsFolder ("C:\Windows"); any other variable leaves it empty.
NString ExpandProfilePath(const char* stored, const char* windowsFolder);
// What path has beyond folder ("a\b"), when it lies strictly inside it (ASCII case and "/" folded, at a
// separator, no empty, "." or ".." segment); empty otherwise.
NString PathInsideFolder(const char* folder, const char* path);
