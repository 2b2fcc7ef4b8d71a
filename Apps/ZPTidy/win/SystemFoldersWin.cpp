/*
 * Reads the machine's profile list from the registry into NOtherProfiles. OtherProfilesLoad walks
 * the subkeys, lets IsOtherUsersProfileKey drop this user and the service accounts, and reads each
 * remaining folder with ProfilePathValue. The caller owns the result and frees it with
 * OtherProfilesRelease.
 */
#include <windows.h>

#include "NClasses/NKnownFolders.h"
#include "NClasses/NMemory.h"
#include "NClasses/NUtfConvert.h"
#include "NClasses/NFileAt.h"
#include "PathCompare.h"
#include "ProcessToken.h"
#include "SystemFolders.h"

namespace {

const wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The converter takes its length in bytes, hence two for each UTF-16 unit.
NString FromWide(const wchar_t* text) {
  return Utf16ToUtf8(reinterpret_cast<const wchar16*>(text), static_cast<u32>(wcslen(text)) * 2);
}

// A path value of the profile list, its variables (the system's own) expanded from the system, with no
// trailing separator; empty when missing or naming any other variable.
NString ProfilePathValue(HKEY list, const wchar_t* subkey, const wchar_t* name) {
  wchar_t stored[1024] = {};
  // Offers one character less than the zeroed buffer holds, so the last one stays a terminator.
  DWORD bytes = sizeof(stored) - sizeof(wchar_t);
  // RRF_NOEXPAND returns variables unexpanded; otherwise Windows would fill them in from this
  // process's environment, which the user can change.
  LONG rc = RegGetValueW(list, subkey, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, stored, &bytes);
  if (rc != ERROR_SUCCESS || !stored[0]) return StringNull();
  NString text = FromWide(stored);
  NString windows = KnownFolderText(kKnownWindows);
  NString expanded = ExpandProfilePath(StringData(&text), StringData(&windows));
  StringRelease(&text);
  StringRelease(&windows);
  NString out = StringNull();
  PathTextTrim(StringData(&expanded), &out);
  StringRelease(&expanded);
  return out;
}

}  // namespace

void OtherProfilesLoad(NOtherProfiles* out) {
  out->profile = nullptr;
  out->count = 0;
  out->profilesFolder = StringNull();
  out->failed = false;
  HKEY list = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileList, 0, KEY_READ, &list) != ERROR_SUCCESS) return;
  out->profilesFolder = ProfilePathValue(list, nullptr, L"ProfilesDirectory");
  DWORD subkeys = 0;
  NString ownSid = ProcessUserSidText();
  NString ownProfile = KnownFolderText(kKnownProfile);
  if (RegQueryInfoKeyW(list, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr) == ERROR_SUCCESS && subkeys > 0) {
    // One slot for each subkey. The loop adds at most one entry per index below subkeys, so count
    // cannot pass the end.
    out->profile = static_cast<NString*>(MemCalloc(static_cast<i32>(subkeys), sizeof(NString)));
    out->failed = out->profile == nullptr;
  }
  for (DWORD index = 0; out->profile && index < subkeys; ++index) {
    wchar_t name[256];
    // Reset on each round, because the call overwrites it with the length of the name it returned.
    DWORD length = 256;
    if (RegEnumKeyExW(list, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
    NString key = FromWide(name);
    bool other = IsOtherUsersProfileKey(StringData(&key), StringData(&ownSid));
    StringRelease(&key);
    if (!other) continue;
    NString path = ProfilePathValue(list, name, L"ProfileImagePath");
    // More than 3 characters rules out a bare drive such as "C:\", which would make everything on
    // that drive count as a profile. The comparison with ownProfile also catches this user's entry
    // when ownSid is empty.
    if (StringLength(&path) > 3 && !PathEqualsNoCase(StringData(&path), StringData(&ownProfile))) {
      // The array takes over path, so only the other branch releases it.
      out->profile[out->count++] = path;
    } else {
      StringRelease(&path);
    }
  }
  StringRelease(&ownSid);
  StringRelease(&ownProfile);
  RegCloseKey(list);
}
