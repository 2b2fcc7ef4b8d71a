/*
 * Makes and removes a scratch folder with the Win32 API, and borrows Unix programs through Wine
 * for symbolic links. File operations turn a relative name into a full path with Path and then
 * into the long form with Long. Links made by ln are recorded in links_, and the destructor takes
 * them away with rm before RemoveTree deletes the rest. Unix programs may finish later than their
 * process handle says, so both steps poll until the link has appeared or gone.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "StartProcessWin.h"
#include "TempTree.h"
#include "TestWait.h"
#include "UnixServiceWin.h"

namespace {

// The first call only measures and the second fills the buffer. The length is passed explicitly,
// so no terminator is counted, and empty text returns early because the API treats a zero length
// as an error.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

// Long form, so that deep test trees can be removed too.
std::wstring Long(const std::string& path) { return L"\\\\?\\" + Wide(path); }

// Removes a tree without ever entering a reparse point: a link is removed, not what it points at.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW find;
  HANDLE f = FindFirstFileW((dir + L"\\*").c_str(), &find);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = find.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = dir + L"\\" + name;
      // Windows refuses to delete a read-only file, so the attribute is cleared first.
      if (find.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(path.c_str(), find.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
      }
      // Only a real folder is entered. A folder link goes to the other branch, where DeleteFileW
      // fails on it and RemoveDirectoryW then removes the link itself.
      if ((find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(find.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(path);
      } else if (!DeleteFileW(path.c_str())) {
        RemoveDirectoryW(path.c_str());
      }
    } while (FindNextFileW(f, &find));
    FindClose(f);
  }
  // Comes after FindClose, since an open search handle would keep the folder in use.
  RemoveDirectoryW(dir.c_str());
}

typedef char*(CDECL* UnixNameFn)(const wchar_t*);

UnixNameFn UnixNameFunction() {
  // Only Wine's kernel32 exports this name; on Windows the result is null and UnixName gives an
  // empty string, which callers read as "no Unix side".
  return reinterpret_cast<UnixNameFn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
}

std::string UnixName(const std::string& path) {
  UnixNameFn fn = UnixNameFunction();
  if (!fn) return std::string();
  char* unix = fn(Wide(path).c_str());
  if (!unix) return std::string();
  std::string out = unix;
  // Wine allocates the name on the process heap and leaves freeing it to the caller, so it is
  // copied first.
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// Runs a host program (Wine starts Unix executables named by their Z: path). Its process handle may be
// signalled before the program is done, so callers poll for the effect.
bool RunHost(const std::wstring& program, const std::wstring& arguments) {
  std::wstring command = program + L" " + arguments;
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!StartProcessW(program.c_str(), &command[0], FALSE, 0, nullptr, &si, &pi)) {
    return false;
  }
  WaitForStarted(&pi, 10000);
  return true;
}

std::wstring Quoted(const std::string& s) { return L"\"" + Wide(s) + L"\""; }

// Whether a link is there: a dangling one is not found by name but reports "no more files" instead of
// "file not found".
bool LinkPresent(const std::string& path) {
  WIN32_FIND_DATAW find;
  HANDLE f = FindFirstFileW(Wide(path).c_str(), &find);
  if (f != INVALID_HANDLE_VALUE) {
    FindClose(f);
    return true;
  }
  return GetLastError() == ERROR_NO_MORE_FILES;
}

bool WaitFor(const std::string& path, bool present) {
  return PollUntil([&] { return LinkPresent(path) == present; });
}

}  // namespace

char TempTree::Separator() { return '\\'; }

TempTree::TempTree() {
  // Shared by all trees of the process, and atomic so that trees made on several threads get
  // different numbers.
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  // A result above MAX_PATH is the size needed, not a path; root_ then stays empty and ok() is
  // false.
  if (n == 0 || n > MAX_PATH) return;
  std::wstring base(temp, n);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Process 812 at tick 1234567 with the counter at 0 gives nimbus-test-812-34567-0.
    // CreateDirectoryW fails on a name that exists, so success means the folder is new; otherwise
    // the next attempt takes a new counter value.
    std::wstring dir = base + L"nimbus-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(GetTickCount64() % 100000) + L"-" + std::to_wstring(counter++);
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      root_ = Narrow(dir);
      return;
    }
  }
}

TempTree::~TempTree() {
  if (root_.empty()) return;
  // Links go first, through the host's rm, which removes the link and leaves its target alone.
  for (const std::string& link : links_) {
    std::string unix = UnixName(link);
    if (!unix.empty() && RunHost(L"Z:\\bin\\rm", L"-f " + Quoted(unix))) WaitFor(link, false);
  }
  RemoveTree(Long(root_));
}

std::string TempTree::Path(const std::string& relative) const {
  std::string r = relative;
  std::replace(r.begin(), r.end(), '/', '\\');
  return r.empty() ? root_ : root_ + "\\" + r;
}

bool TempTree::MakeDir(const std::string& relative) const {
  return CreateDirectoryW(Long(Path(relative)).c_str(), nullptr) != 0;
}

bool TempTree::WriteFile(const std::string& relative, const std::string& content) const {
  HANDLE h = CreateFileW(Long(Path(relative)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // Empty content skips the write; written stays 0 and matches the size, so creating an empty file
  // counts as success. The :: is needed because the member of the same name hides the API
  // function.
  BOOL ok = content.empty() || ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == content.size();
}

bool TempTree::ReadFile(const std::string& relative, std::string* content) const {
  content->clear();
  // Sharing for writing lets a test read a file that another handle still has open for writing.
  HANDLE h = CreateFileW(Long(Path(relative)).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[65536];
  DWORD n;
  while (::ReadFile(h, buffer, sizeof(buffer), &n, nullptr) && n > 0) content->append(buffer, n);
  CloseHandle(h);
  return true;
}

bool TempTree::Exists(const std::string& relative) const {
  return GetFileAttributesW(Long(Path(relative)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> TempTree::Names(const std::string& relative) const {
  std::vector<std::string> names;
  WIN32_FIND_DATAW find;
  HANDLE f = FindFirstFileW((Long(Path(relative)) + L"\\*").c_str(), &find);
  if (f == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = find.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (FindNextFileW(f, &find));
  FindClose(f);
  std::sort(names.begin(), names.end());
  return names;
}

bool TempTree::MakeHostSymlink(const std::string& relative, const std::string& target) {
  std::string link = Path(relative);
  std::string unixLink = UnixName(link), unixTarget = UnixName(target);
  if (unixLink.empty() || unixTarget.empty()) return false;
  if (!RunHost(L"Z:\\bin\\ln", L"-s " + Quoted(unixTarget) + L" " + Quoted(unixLink))) return false;
  // Recorded before the wait, so the destructor also tries to remove a link that did not show up
  // in time.
  links_.push_back(link);
  return WaitFor(link, true);
}
