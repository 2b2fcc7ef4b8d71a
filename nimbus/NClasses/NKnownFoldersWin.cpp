/*
 * Answers folder questions from Windows and checks user folders on disk. SystemKnownFolderSource
 * hands out a table of three functions: machine folders from system calls, the profile from the
 * registry entry of the process token's user, the rest from the shell. CheckFolderInsideProfile
 * first compares the text, then opens the folders themselves, so a path that merely reads well is
 * not enough.
 */
#include <windows.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include "NHeldFolder.h"
#include "NPathText.h"
#include "NKnownFolders.h"
#include "NMemory.h"
#include "NUtfConvert.h"

namespace {
NString FromWide(const wchar_t* text) {
  return text && text[0] ? Utf16ToUtf8(reinterpret_cast<const wchar16*>(text), static_cast<i32>(wcslen(text)) * 2)
                         : StringNull();
}

// Takes over s and releases it; the caller keeps only the returned string.
NString CutTrailing(NString s) {
  NString plain = FileAtPlainPath(StringData(&s));
  StringRelease(&s);
  return plain;
}

NString WindowsFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  UINT n = GetSystemWindowsDirectoryW(path, MAX_PATH + 1);
  // When the buffer is too small the call returns the size it needs, which is above MAX_PATH, and
  // the path is not used.
  return n > 0 && n <= MAX_PATH ? CutTrailing(FromWide(path)) : StringNull();
}

// The known folder for the process token, as stored (not created, not checked for existence).
NString ShellKnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  NString out = StringNull();
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path))) out = CutTrailing(FromWide(path));
  // The shell's block is freed on failure too; CoTaskMemFree ignores null.
  CoTaskMemFree(path);
  return out;
}

NString MachineFolder(void*, i32 id) {
  switch (id) {
    case kKnownWindows: return WindowsFolder();
    case kKnownSystemDrive: {
      NString windows = WindowsFolder();
      // The drive is cut from the Windows folder, "C:\Windows" giving "C:", so the SystemDrive
      // variable is not consulted.
      NString drive = StringLength(&windows) >= 2 && StringData(&windows)[1] == ':' ? StringLeft(&windows, 2) : StringNull();
      StringRelease(&windows);
      return drive;
    }
    case kKnownProgramFiles: return ShellKnownFolder(FOLDERID_ProgramFiles);
    case kKnownProgramFilesX86: return ShellKnownFolder(FOLDERID_ProgramFilesX86);
    case kKnownProgramData: return ShellKnownFolder(FOLDERID_ProgramData);
    default: return StringNull();
  }
}

// The string form of the process token's user SID; empty on failure.
NString TokenUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return StringNull();
  NString out = StringNull();
  DWORD size = 0;
  // This first call has no buffer and is expected to fail; it only reports the size needed. The
  // SID read later points into that buffer, so the buffer is freed after the conversion to text.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  TOKEN_USER* user = size > 0 ? static_cast<TOKEN_USER*>(MemAlloc(size)) : nullptr;
  wchar_t* sid = nullptr;
  if (user && GetTokenInformation(token, TokenUser, user, size, &size) && ConvertSidToStringSidW(user->User.Sid, &sid)) {
    out = FromWide(sid);
    LocalFree(sid);
  }
  MemFree(user);
  CloseHandle(token);
  return out;
}

NString ProfileFolder(void*) {
  NString sid = TokenUserSid();
  if (StringLength(&sid) == 0) return sid;
  NString key = StringFromCStr("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\");
  StringAppend(&key, &sid);
  StringRelease(&sid);
  NWString wideKey = Utf8ToWide(&key);
  StringRelease(&key);
  wchar_t stored[1024] = {};
  // One unit of the zeroed array is held back, so the stored text stays terminated.
  DWORD bytes = sizeof(stored) - sizeof(wchar_t);
  DWORD type = 0;
  // RRF_NOEXPAND matters: without it the call would expand a REG_EXPAND_SZ value from the process
  // environment. With it the %...% names arrive intact for ExpandProfilePath.
  LONG rc = RegGetValueW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(WStringData(&wideKey)), L"ProfileImagePath",
                         RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, stored, &bytes);
  WStringRelease(&wideKey);
  if (rc != ERROR_SUCCESS) return StringNull();
  // Its variables are the system's own, expanded from the system, never from this process's environment.
  NString text = FromWide(stored);
  NString windows = WindowsFolder();
  // If the Windows folder could not be read, windows is empty and so is the result, even for a
  // stored path without variables.
  NString out = ExpandProfilePath(StringData(&text), StringData(&windows));
  StringRelease(&text);
  StringRelease(&windows);
  return out;
}

NString ShellFolder(void*, i32 id) {
  switch (id) {
    case kKnownLocalAppData: return ShellKnownFolder(FOLDERID_LocalAppData);
    case kKnownRoamingAppData: return ShellKnownFolder(FOLDERID_RoamingAppData);
    case kKnownDesktop: return ShellKnownFolder(FOLDERID_Desktop);
    case kKnownDocuments: return ShellKnownFolder(FOLDERID_Documents);
    case kKnownDownloads: return ShellKnownFolder(FOLDERID_Downloads);
    default: return StringNull();
  }
}

const NKnownFolderSource kSystemSource = {nullptr, MachineFolder, ProfileFolder, ShellFolder};
}  // namespace

const NKnownFolderSource* SystemKnownFolderSource() { return &kSystemSource; }

u32 CheckFolderInsideProfile(const char* profile, const char* folder) {
  // The profile itself is settled first because PathInsideFolder accepts only what lies strictly
  // below it.
  bool itself = PathTextSame(folder, profile);
  NString inside = itself ? StringNull() : PathInsideFolder(profile, folder);
  if (!itself && StringLength(&inside) == 0) return kKnownFolderOutsideProfile;
  // From the profile folder down, each folder opened relative to the one above it: a link anywhere on the
  // way (or above the profile folder) is refused.
  NHeldFolder root;
  HeldFolderInit(&root);
  u32 error = HeldFolderOpenOwn(&root, profile);
  if (error == 0 && !itself) {
    NHeldFolder below;
    HeldFolderInit(&below);
    // Only the error counts: the folder is opened to prove the way to it and released at once.
    error = HeldFolderOpenFolder(&root, StringData(&inside), kHeldFolderPlaceholders, &below);
    HeldFolderRelease(&below);
  }
  StringRelease(&inside);
  HeldFolderRelease(&root);
  return error;
}
