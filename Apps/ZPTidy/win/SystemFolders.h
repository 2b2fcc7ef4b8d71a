// The system's own folders for the gate's variables, asked of the system rather than read from the
// environment: the gate protects both, so an unset or altered variable cannot drop a protected folder.
// And the profile folders of the machine's other users, which belong to those users alone.
#pragma once
#include "NClasses/NString.h"

// The folder for one of the gate's variables ("SystemRoot", "windir", "SystemDrive", "ProgramFiles",
// "ProgramFiles(x86)", "ProgramData", "USERPROFILE", "LOCALAPPDATA", "APPDATA") as the templates resolve
// it (EnvExpand.h); empty when the system has none or refuses it.
NString SystemFolderOf(const char* variable);

// The profile folders of every account but this process's user and the system's service accounts, as
// the system records them (the profile list, which only administrators can change), and the folder that
// holds the profiles. The service accounts' profiles lie in the Windows folder, where a rule cleans one
// of their caches. Nothing that this process's user can write names a folder inside another user's
// profile on that user's behalf.
struct NOtherProfiles {
  NString* profile;  // no trailing separator; never this process's user's profile folder
  i32 count;
  NString profilesFolder;  // empty when the system records none
  bool failed;             // the list could not be read whole (no memory): nothing can be told
};
void OtherProfilesLoad(NOtherProfiles* out);
void OtherProfilesRelease(NOtherProfiles* profiles);
// A profile-list entry (its key name) stands for another account than ownSid: neither ownSid (nor its
// ".bak" copy, which the system keeps while it repairs a profile) nor a service account (S-1-5-18, -19,
// -20). With an empty ownSid (the process's own could not be read) every other entry counts: the
// loader still leaves out the entry that names this user's profile folder.
bool IsOtherUsersProfileKey(const char* keyName, const char* ownSid);

// The path lies in a folder that a standard user can write: a user profile (this user's or another's),
// the folder that holds the profiles, or the Windows folder's temporary folder. Judged as written and as
// it resolves on disk.
bool InUserWritableFolder(const char* path);
