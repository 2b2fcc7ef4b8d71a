#include <windows.h>

#include <string>

#include "TestLinks.h"

namespace {
typedef char*(CDECL* UnixNameFn)(const wchar_t*);

UnixNameFn WineUnixName() {
  return reinterpret_cast<UnixNameFn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
}

std::string UnixPath(const std::wstring& path) {
  UnixNameFn toUnix = WineUnixName();
  if (!toUnix) return std::string();
  char* p = toUnix(path.c_str());
  if (!p) return std::string();
  std::string s(p);
  HeapFree(GetProcessHeap(), 0, p);
  return s;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool WaitFor(const std::wstring& path, bool present, int tries = 500);

// Runs a Unix shell command through the prefix's Z: drive. Wine reports the process as finished before
// the Unix process has run, so the command ends by creating a marker file, and the call waits for it.
bool RunUnixShell(const std::string& command, int tries = 500) {
  static int counter = 0;
  wchar_t temp[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, temp)) return false;
  std::wstring marker = std::wstring(temp) + L"zp_sh_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                        std::to_wstring(++counter) + L".done";
  std::string unixMarker = UnixPath(marker);
  if (unixMarker.empty()) return false;
  std::string line = "Z:\\bin\\sh -c \"" + command + "; touch " + Quote(unixMarker) + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  bool done = WaitFor(marker, true, tries);
  DeleteFileW(marker.c_str());
  return done;
}

bool WaitFor(const std::wstring& path, bool present, int tries) {
  for (int i = 0; i < tries; ++i) {
    bool exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (exists == present) return true;
    Sleep(10);
  }
  return false;
}

// The drive answers to its path some time before Wine's table of drives knows it: until then a final path
// below it names the same folder through Z: instead, and checks that compare final paths see two places.
bool WaitForDriveName(const std::wstring& root, char letter) {
  for (int i = 0; i < 500; ++i) {
    HANDLE h = CreateFileW(root.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    wchar_t name[MAX_PATH] = {};
    DWORD n = h != INVALID_HANDLE_VALUE ? GetFinalPathNameByHandleW(h, name, MAX_PATH, VOLUME_NAME_DOS) : 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // The name reads \\?\Q:\ once the drive is known.
    bool known = n >= 6 && n < MAX_PATH && towupper(name[4]) == towupper(static_cast<wchar_t>(letter)) &&
                 name[5] == L':';
    if (known) return true;
    Sleep(10);
  }
  return false;
}
}  // namespace

std::string UnixPathOf(const std::wstring& path) { return UnixPath(path); }

bool RunUnixCommand(const std::string& command, int seconds) { return RunUnixShell(command, seconds * 100); }

bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  std::string unixLink = UnixPath(link), unixTarget = UnixPath(target);
  if (unixLink.empty() || unixTarget.empty()) return false;
  if (!RunUnixShell("ln -sfn " + Quote(unixTarget) + " " + Quote(unixLink))) return false;
  return WaitFor(link, true) && (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool MakeFileLink(const std::wstring& link, const std::wstring& target) {
  std::string unixLink = UnixPath(link), unixTarget = UnixPath(target);
  if (unixLink.empty() || unixTarget.empty()) return false;
  if (!RunUnixShell("ln -sf " + Quote(unixTarget) + " " + Quote(unixLink))) return false;
  return WaitFor(link, true);
}

bool MakeHostFile(const std::wstring& folder, const std::string& name, const std::string& content) {
  std::string unixFolder = UnixPath(folder);
  if (unixFolder.empty()) return false;
  return RunUnixShell("printf %s " + Quote(content) + " > " + Quote(unixFolder + "/" + name));
}

bool MapDriveLetter(char letter, const std::wstring& target) {
  char prefix[1024];
  DWORD n = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof(prefix));
  if (n == 0 || n >= sizeof(prefix)) return false;
  std::string device = std::string(prefix) + "/dosdevices/" + std::string(1, letter) + ":";
  std::wstring root = std::wstring(1, static_cast<wchar_t>(letter)) + L":\\";
  if (target.empty()) {
    RunUnixShell("rm -f " + Quote(device));
    return WaitFor(root, false);
  }
  std::string unixTarget = UnixPath(target);
  if (unixTarget.empty() || !RunUnixShell("ln -sfn " + Quote(unixTarget) + " " + Quote(device))) return false;
  // A second letter for a whole drive keeps the first letter's name; a folder gets a name of its own.
  bool driveRoot = target.size() == 3 && target[1] == L':';
  return WaitFor(root, true) && (driveRoot || WaitForDriveName(root, letter));
}

void RemoveTreeNoFollow(const std::wstring& folder) {
  std::string unixFolder = UnixPath(folder);
  if (!unixFolder.empty()) {
    // rm never follows a symbolic link: it removes the link itself.
    RunUnixShell("rm -rf " + Quote(unixFolder));
    WaitFor(folder, false);
    return;
  }
  // On Windows: links are removed as empty folders (RemoveDirectoryW removes the link, not its target).
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
      } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTreeNoFollow(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(folder.c_str());
}
