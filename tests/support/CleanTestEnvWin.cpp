/*
 * Builds a scratch folder tree for one test, redirects the user-folder variables, the known
 * folders and the data folder into it, and undoes this in the destructor. The constructor sets ok_
 * only in its last step, so an early return leaves it false, and the destructor still cleans up.
 * The saved variables are globals shared by all instances, so two environments must not overlap:
 * the second would save the first one's scratch paths over the real ones.
 */
#include <windows.h>

#include "CleanTestEnv.h"
#include "NClasses/NAppFolders.h"
#include "TestLinks.h"
#include "TestText.h"

namespace {
// The order must match the values array in the constructor, since both are walked with one index.
const wchar_t* const kVariables[] = {L"LOCALAPPDATA", L"APPDATA", L"ProgramData", L"USERPROFILE"};
std::wstring gSaved[4];
bool gHad[4];

// The prefix lifts the MAX_PATH limit but also turns off path normalisation, so path must be
// absolute and use backslashes.
std::wstring LongW(const std::string& path) { return L"\\\\?\\" + Wide(path); }
}  // namespace

CleanTestEnv::CleanTestEnv() {
  wchar_t temp[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, temp)) return;
  static int counter = 0;
  base_ = Take(TempDir()) + "zp_clean_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
  // Process ids are reused, so an earlier run that died may have left a tree of this name.
  RemoveTreeNoFollow(Wide(base_));
  const std::string values[] = {Local(), Roaming(), ProgramData(), Profile()};
  for (int i = 0; i < 4; ++i) {
    wchar_t old[2048];
    DWORD n = GetEnvironmentVariableW(kVariables[i], old, 2048);
    gHad[i] = n > 0 && n < 2048;
    gSaved[i] = gHad[i] ? std::wstring(old, n) : std::wstring();
    if (!MakeDirs(values[i])) return;
    SetEnvironmentVariableW(kVariables[i], Wide(values[i]).c_str());
  }
  if (!MakeDirs(Profile() + "\\Downloads") || !MakeDirs(Profile() + "\\Documents") ||
      !MakeDirs(Profile() + "\\Desktop") || !MakeDirs(base_ + "\\data")) {
    return;
  }
  folders_.reset(new TestFolderWorld(FolderWorldUnder(base_)));
  ok_ = SetDataDirOverride((base_ + "\\data").c_str());
}

CleanTestEnv::~CleanTestEnv() {
  SetDataDirOverride(nullptr);
  folders_.reset();
  for (int i = 0; i < 4; ++i) SetEnvironmentVariableW(kVariables[i], gHad[i] ? gSaved[i].c_str() : nullptr);
  if (!base_.empty()) RemoveTreeNoFollow(Wide(base_));
}

bool CleanTestEnv::MakeDirs(const std::string& path) {
  // Starts past the drive root: "C:\a\b" is cut at 4 and 6, creating "C:\a", then "C:\a\b".
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\') {
      std::wstring part = LongW(path.substr(0, i));
      if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
  }
  return true;
}

bool CleanTestEnv::WriteFile(const std::string& path, const std::string& bytes, long long modified) {
  size_t cut = path.find_last_of('\\');
  if (cut == std::string::npos || !MakeDirs(path.substr(0, cut))) return false;
  HANDLE h = CreateFileW(LongW(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
  if (ok && modified != 0) {
    // File times count 100 ns steps from 1601, Unix times seconds from 1970: modified 1 becomes
    // 116444736010000000.
    long long ft = modified * 10000000LL + 116444736000000000LL;
    if (modified < 0) ft = 0;  // "no known time": the epoch of the file system
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ft);
    t.dwHighDateTime = static_cast<DWORD>(ft >> 32);
    // Set after the write, which would itself move the last-write time.
    ok = SetFileTime(h, nullptr, nullptr, &t);
  }
  CloseHandle(h);
  return ok;
}

bool CleanTestEnv::Exists(const std::string& path) {
  return GetFileAttributesW(LongW(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string CleanTestEnv::Read(const std::string& path) {
  HANDLE h = CreateFileW(LongW(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // Keeps a file that cannot be opened apart from an empty one, which reads as "".
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(h);
  return out;
}
