/*
 * Decides whether a path lies where a standard user can write, and which profile-list entries
 * belong to other accounts. InUserWritableFolder loads the other profiles, adds this user's
 * profile and the Windows Temp folder, and lets InsideAny compare the path with all of them. The
 * loaded list owns its strings and must go back through OtherProfilesRelease.
 */
#include "SystemFolders.h"

#include <string.h>

#include "EnvExpand.h"
#include "GatePath.h"
#include "NClasses/NKnownFolders.h"
#include "NClasses/NMemory.h"
#include "PathCompare.h"

NString SystemFolderOf(const char* variable) { return TemplateVariableFolder(variable); }

void OtherProfilesRelease(NOtherProfiles* profiles) {
  for (i32 i = 0; i < profiles->count; ++i) StringRelease(&profiles->profile[i]);
  MemFree(profiles->profile);
  StringRelease(&profiles->profilesFolder);
  profiles->profile = nullptr;
  profiles->count = 0;
}

bool IsOtherUsersProfileKey(const char* keyName, const char* ownSid) {
  if (!keyName || !*keyName) return false;
  size_t n = ownSid ? strlen(ownSid) : 0;
  // The prefix must end at the end of the name or at a dot. With the own SID "S-1-5-21-7", the key
  // "S-1-5-21-7.bak" is this user's, while "S-1-5-21-70" is another account's.
  if (n > 0 && strncmp(keyName, ownSid, n) == 0 && (keyName[n] == 0 || keyName[n] == '.')) return false;
  static const char* const kServiceAccounts[] = {"S-1-5-18", "S-1-5-19", "S-1-5-20"};
  for (const char* service : kServiceAccounts) {
    if (strcmp(keyName, service) == 0) return false;
  }
  return true;
}

namespace {

// Folders that could not be determined are empty and are skipped, so they take no part in the
// prefix test.
bool InsideAny(const char* form, const NOtherProfiles* p, const NString* ownProfile, const NString* temp) {
  if (StringLength(ownProfile) > 0 && PathHasPrefix(form, StringData(ownProfile))) return true;
  if (StringLength(temp) > 0 && PathHasPrefix(form, StringData(temp))) return true;
  if (StringLength(&p->profilesFolder) > 0 && PathHasPrefix(form, StringData(&p->profilesFolder))) return true;
  for (i32 i = 0; i < p->count; ++i) {
    if (PathHasPrefix(form, StringData(&p->profile[i]))) return true;
  }
  return false;
}

}  // namespace

bool InUserWritableFolder(const char* path) {
  if (!path || !*path) return false;
  NOtherProfiles profiles;
  OtherProfilesLoad(&profiles);
  NString own = KnownFolderText(kKnownProfile);
  NString temp = KnownFolderText(kKnownWindows);
  if (StringLength(&temp) > 0) StringAppendCStr(&temp, "\\Temp");
  NString canonical = GateCanonicalPath(path);
  // Without the list nothing tells: the path counts as one the user can write.
  bool writable = profiles.failed || InsideAny(StringData(&canonical), &profiles, &own, &temp);
  if (!writable) {
    // The disk is asked only when the written form matched nothing. This finds a path such as
    // C:\Tools\x that a link leads into a profile.
    NString resolved = GateResolvedPath(StringData(&canonical));
    writable = StringLength(&resolved) > 0 && InsideAny(StringData(&resolved), &profiles, &own, &temp);
    StringRelease(&resolved);
  }
  StringRelease(&canonical);
  StringRelease(&temp);
  StringRelease(&own);
  OtherProfilesRelease(&profiles);
  return writable;
}
