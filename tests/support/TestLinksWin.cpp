/*
 * Makes links, drive mappings and name exchanges for tests, mostly by running Unix commands
 * through Wine's Z: drive. A Windows path is first turned into a Unix path; an empty result means
 * there is no Unix side, and the helper gives up or takes a Windows route. Commands run in a shell
 * that touches a marker file at the end, and the caller polls for that marker. The marker shows
 * only that the command ended, so helpers that need more look at its effect as well. NameSwapper
 * leaves its command running and talks to it through files in the work folder.
 */
#include <windows.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "StartProcessWin.h"
#include "TestLinks.h"
#include "TestWait.h"
#include "UnixServiceWin.h"

namespace {
typedef char*(CDECL* UnixNameFn)(const wchar_t*);

// Null on Windows, where kernel32 has no such export; that is how the code below tells Wine from
// Windows.
UnixNameFn WineUnixName() {
  return reinterpret_cast<UnixNameFn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
}

std::string UnixPath(const std::wstring& path) {
  UnixNameFn toUnix = WineUnixName();
  if (!toUnix) return std::string();
  char* p = toUnix(path.c_str());
  if (!p) return std::string();
  std::string s(p);
  // The buffer belongs to the process heap and is freed here, after the copy.
  HeapFree(GetProcessHeap(), 0, p);
  return s;
}

// Wraps text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Declared ahead because RunUnixShell calls it; the default limit stands here and may not be
// repeated at the definition.
bool WaitFor(const std::wstring& path, bool present, int guardMs = CaseLimitMs());

// Starts a Unix shell command through the prefix's Z: drive without waiting; the command ends by creating
// the marker file done (a Windows path).
bool StartUnixShell(const std::string& command, const std::wstring& done) {
  std::string unixDone = UnixPath(done);
  if (unixDone.empty()) return false;
  // The semicolon makes touch run whether or not the command succeeded, so a failing command still
  // ends the wait.
  std::string line = "Z:\\bin\\sh -c \"" + command + "; touch " + Quote(unixDone) + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!StartProcessA(nullptr, &line[0], FALSE, 0, nullptr, &si, &pi)) return false;
  WaitForStarted(&pi, 0);
  return true;
}

// Runs a Unix shell command through the prefix's Z: drive. Wine reports the process as finished before
// the Unix process has run, so the command ends by creating a marker file, and the call waits for it.
bool RunUnixShell(const std::string& command, int guardMs = CaseLimitMs()) {
  static int counter = 0;
  wchar_t temp[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, temp)) return false;
  // Process id and counter keep the marker of one call apart from those of other calls and
  // processes: the first call in process 812 waits for zp_sh_812_1.done.
  std::wstring marker = std::wstring(temp) + L"zp_sh_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                        std::to_wstring(++counter) + L".done";
  std::string unixMarker = UnixPath(marker);
  if (unixMarker.empty()) return false;
  std::string line = "Z:\\bin\\sh -c \"" + command + "; touch " + Quote(unixMarker) + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!StartProcessA(nullptr, &line[0], FALSE, 0, nullptr, &si, &pi)) return false;
  WaitForStarted(&pi, 0);
  // True means the command ended within the limit, not that it succeeded.
  bool done = WaitFor(marker, true, guardMs);
  DeleteFileW(marker.c_str());
  return done;
}

bool WaitFor(const std::wstring& path, bool present, int guardMs) {
  return PollUntil([&] { return (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) == present; }, guardMs);
}

bool IsTestDriveLetter(char letter) {
  // strchr also finds the terminating zero, so letter 0 has to be ruled out first. Upper case is
  // accepted by lowering it.
  return letter != 0 && strchr(kTestDriveLetters, tolower(static_cast<unsigned char>(letter))) != nullptr;
}

}  // namespace

// The drive answers to its path some time before Wine's table of drives knows it: until then a final path
// below it names the same folder through Z: instead, and checks that compare final paths see two places.
// Wine rereads its drive links when it next looks, with no notice to wait on, so this asks until it sees.
bool WaitForFinalLetter(const std::wstring& path, wchar_t letter) {
  return PollUntil([&] {
    // FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened; full sharing keeps the
    // probe out of the way of other users of the path.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    wchar_t name[MAX_PATH] = {};
    DWORD n = h != INVALID_HANDLE_VALUE ? GetFinalPathNameByHandleW(h, name, MAX_PATH, VOLUME_NAME_DOS) : 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // The name reads \\?\Q:\... once the drive is known.
    return n >= 6 && n < MAX_PATH && towupper(name[4]) == towupper(letter) && name[5] == L':';
  });
}

std::string UnixPathOf(const std::wstring& path) { return UnixPath(path); }

bool RunUnixCommand(const std::string& command, int seconds) { return RunUnixShell(command, seconds * 1000); }

bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  // Success is believed only if the link can also be looked up, because a call that reports
  // success without making anything must still fall through to ln.
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  std::string unixLink = UnixPath(link), unixTarget = UnixPath(target);
  if (unixLink.empty() || unixTarget.empty()) return false;
  // With -n an existing link to a folder is replaced; without it ln would follow that link and put
  // the new one inside its target.
  if (!RunUnixShell("ln -sfn " + Quote(unixTarget) + " " + Quote(unixLink))) return false;
  // Presence alone would also accept an ordinary folder at this name, so the reparse attribute is
  // checked too.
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
  // The name is joined on the Unix side, so Win32 never gets to trim it. Passing the content as an
  // argument to %s keeps percent signs in it from being read as formats.
  return RunUnixShell("printf %s " + Quote(content) + " > " + Quote(unixFolder + "/" + name));
}

const char kTestDriveLetters[] = "kquvwy";

std::string MissingDriveRoot() {
  DWORD drives = GetLogicalDrives();
  // Bit 0 of the mask is A, so Z is bit 25. The search runs from Z down to E: with Z in use, Y is
  // passed over as a test letter and a free X gives X:\.
  for (char letter = 'Z'; letter > 'D'; --letter) {
    if (!(drives & (1u << (letter - 'A'))) && !IsTestDriveLetter(letter)) return std::string(1, letter) + ":\\";
  }
  return std::string();
}

bool MapDriveLetter(char letter, const std::wstring& target) {
  if (!IsTestDriveLetter(letter)) return false;
  char prefix[1024];
  DWORD n = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof(prefix));
  // 0 means the variable is unset or empty; a value of the buffer size or more means it did not
  // fit.
  if (n == 0 || n >= sizeof(prefix)) return false;
  std::string device = std::string(prefix) + "/dosdevices/" + std::string(1, letter) + ":";
  std::wstring root = std::wstring(1, static_cast<wchar_t>(letter)) + L":\\";
  if (target.empty()) {
    RunUnixShell("rm -f " + Quote(device));
    // Judged by the drive root no longer answering, not by the result of rm.
    return WaitFor(root, false);
  }
  std::string unixTarget = UnixPath(target);
  if (unixTarget.empty() || !RunUnixShell("ln -sfn " + Quote(unixTarget) + " " + Quote(device))) return false;
  // A second letter for a whole drive keeps the first letter's name; a folder gets a name of its own.
  bool driveRoot = target.size() == 3 && target[1] == L':';
  return WaitFor(root, true) && (driveRoot || WaitForFinalLetter(root, static_cast<wchar_t>(letter)));
}

SecondVolume::SecondVolume(char letter) : letter_(letter) {
  std::string dir = UnixTempDir("zp-volume", "/dev/shm");
  if (dir.empty()) return;
  // Kept even if the mapping below fails, so that the destructor still removes the folder.
  folder_ = UnixWinPath(dir);
  mapped_ = MapDriveLetter(letter, folder_);
}

SecondVolume::~SecondVolume() {
  // The letter goes before the folder, so it is not left pointing at a removed folder. The removal
  // uses folder_ and does not need the letter.
  if (mapped_) MapDriveLetter(letter_, std::wstring());
  if (!folder_.empty()) RemoveTreeNoFollow(folder_);
}

void RemoveTreeNoFollow(const std::wstring& folder) {
  std::string unixFolder = UnixPath(folder);
  if (!unixFolder.empty()) {
    // rm never follows a symbolic link: it removes the link itself.
    RunUnixShell("rm -rf " + Quote(unixFolder));
    // The tree counts as gone only once Windows calls stop seeing it, so a caller can reuse the
    // name afterwards.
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
        // RemoveDirectoryW takes a link to a folder; a link to a file makes it fail, and
        // DeleteFileW removes that one.
        if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
      } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTreeNoFollow(path);
      } else {
        // Clears the read-only attribute, which would make DeleteFileW fail.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  // Works only on an empty folder, so it comes after the loop; in the recursion each subfolder
  // removes itself here before its parent is tried.
  RemoveDirectoryW(folder.c_str());
}

namespace {
// The loop looks for the stop file every 256 rounds and at the clock every 4096, which keeps most
// rounds free for exchanges. An odd number of exchanges leaves the names swapped, so one more is
// made: after 7 it does an eighth and prints 8.
const char kSwapperSource[] = R"(#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
static int Exchange(const char* a, const char* b) {
  return (int)syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}
/* swapper A B: one exchange. swapper A B STARTED STOP SECONDS: exchanges until STOP exists or SECONDS
   have passed, STARTED created first; the names end as they began; prints the exchanges made. */
int main(int argc, char** argv) {
  if (argc == 3) return Exchange(argv[1], argv[2]) == 0 ? 0 : 1;
  if (argc != 6) return 2;
  time_t end = time(NULL) + atol(argv[5]);
  int fd = open(argv[3], O_CREAT | O_WRONLY, 0644);
  if (fd < 0) return 1;
  close(fd);
  long swaps = 0;
  for (long i = 0;; ++i) {
    if ((i & 255) == 0 && access(argv[4], F_OK) == 0) break;
    if ((i & 4095) == 0 && time(NULL) > end) break;
    if (Exchange(argv[1], argv[2]) == 0) ++swaps;
  }
  if ((swaps & 1) && Exchange(argv[1], argv[2]) == 0) ++swaps;
  printf("%ld\n", swaps);
  return 0;
}
)";

bool WriteText(const std::wstring& path, const std::string& text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  // A short write counts as failure, so a cut-off source never reaches the compiler.
  bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size();
  CloseHandle(h);
  return ok;
}

std::string ReadText(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  char buffer[256];
  DWORD got = 0;
  // One read of at most 256 bytes is enough for the single number it is used for. A file that is
  // missing or cannot be read gives the same empty string as an empty one.
  bool ok = ReadFile(h, buffer, sizeof(buffer), &got, nullptr);
  CloseHandle(h);
  return ok ? std::string(buffer, got) : std::string();
}
}  // namespace

std::string BuildHostSwapper(const std::wstring& folder) {
  std::wstring source = folder + L"\\name_swapper.c", binary = folder + L"\\name_swapper";
  if (!WriteText(source, kSwapperSource)) return std::string();
  std::string unixSource = UnixPath(source), unixBinary = UnixPath(binary);
  if (unixSource.empty() || !RunUnixShell("cc -O2 -o " + Quote(unixBinary) + " " + Quote(unixSource))) {
    return std::string();
  }
  // The compiler's exit code is not passed back through the shell, so the presence of the binary
  // decides.
  return GetFileAttributesW(binary.c_str()) != INVALID_FILE_ATTRIBUTES ? unixBinary : std::string();
}

bool ExchangeNames(const std::string& swapper, const std::wstring& a, const std::wstring& b) {
  std::string unixA = UnixPath(a), unixB = UnixPath(b);
  if (swapper.empty() || unixA.empty() || unixB.empty()) return false;
  return RunUnixShell(Quote(swapper) + " " + Quote(unixA) + " " + Quote(unixB));
}

bool NameSwapper::Start(const std::wstring& a, const std::wstring& b, int maxSeconds) {
  if (running_ || swapper_.empty()) return false;
  // A new number for each run gives it file names of its own.
  ++run_;
  // Stop builds the same tag again from work_, the object's address and run_, so both places must
  // be changed together.
  std::wstring tag = work_ + L"\\swap_" + std::to_wstring(reinterpret_cast<uintptr_t>(this)) + L"_" +
                     std::to_wstring(run_);
  // Files left under the same tag would mislead the run: an old .started would end the wait too
  // early, and an old .stop would end the loop at once.
  for (const wchar_t* end : {L".started", L".stop", L".done", L".count"}) DeleteFileW((tag + end).c_str());
  std::string unixA = UnixPath(a), unixB = UnixPath(b), unixTag = UnixPath(tag);
  if (unixA.empty() || unixB.empty() || unixTag.empty()) return false;
  std::string command = Quote(swapper_) + " " + Quote(unixA) + " " + Quote(unixB) + " " + Quote(unixTag + ".started") +
                        " " + Quote(unixTag + ".stop") + " " + std::to_string(maxSeconds) + " > " +
                        Quote(unixTag + ".count");
  if (!StartUnixShell(command, tag + L".done")) return false;
  // The program creates .started just before its loop, so names are about to be exchanged when
  // this returns true.
  running_ = WaitFor(tag + L".started", true);
  return running_;
}

long NameSwapper::Stop() {
  if (!running_) return -1;
  // Cleared before anything can fail, so a second Stop, or the destructor after an explicit Stop,
  // returns -1 without waiting.
  running_ = false;
  std::wstring tag = work_ + L"\\swap_" + std::to_wstring(reinterpret_cast<uintptr_t>(this)) + L"_" +
                     std::to_wstring(run_);
  // The shell touches .done after the swapper has exited, so by then the count is written in full
  // and the names are back in place.
  if (!WriteText(tag + L".stop", "stop") || !WaitFor(tag + L".done", true)) return -1;
  std::string count = ReadText(tag + L".count");
  // The text "8" with its line end gives 8; an empty file means no count was printed.
  return count.empty() ? -1 : atol(count.c_str());
}
