// test-option: serial
// test-option: timeout:900
// A program racing the cleaner: while the clean, the quarantine move, the restore and RemoveTree run, it
// exchanges a scanned sub-folder with a link to an outside folder whose files have the same names, over
// and over. Nothing outside may be written, moved or deleted, and what a run reports as done must be what
// happened to the tree's own files. Each act must have been raced (exchanges made while it ran) and must
// have acted: the rule folder's own files beside the exchanged pair are handled whatever the swap, and
// the time the act spends on them is room for the racer's exchanges.
//
// The racer is a program as any other: to move a folder it needs delete access to it, which the system
// refuses while the cleaner holds the folder (every folder the cleaner acts in is held so that nobody
// may rename or delete it). The exchange itself is made atomically by a host program (renameat2 with
// RENAME_EXCHANGE), as Wine lets no program of its own move a link; the racer asks for it only while it
// holds both names with delete access. (A host program that exchanges names without asking is beyond
// what any program on the system could do: Wine's server deletes and renames by the path it stored for a
// handle, so such an exchange between its own two system calls turns even a bare delete by handle to the
// outside file. Windows binds deletes and renames to the object a handle holds.)
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>

#include "CleanExec.h"
#include "CleanRules.h"
#include "CleanTestEnv.h"
#include "DataFolder.h"
#include "LoopbackWin.h"
#include "Quarantine.h"
#include "StartProcessWin.h"
#include "TestLinks.h"
#include "TestText.h"

namespace {

const CleanRule kRaceRules[] = {
    {"race.delete", "c", "d", "%LOCALAPPDATA%\\Race", "r", "i", 0, 0, 0},
    {"race.quarantine", "c", "d", "%LOCALAPPDATA%\\Race", "r", "i", 1, 0, 0},
};
constexpr int kFiles = 150;
constexpr int kTopFiles = 40;
constexpr int kRuns = 3;

std::string Name(int i) { return "f" + std::to_string(i); }
std::string Inside(int i) { return "in-" + std::to_string(i); }
std::string Outside(int i) { return "out-" + std::to_string(i); }
std::string Top(int i) { return "top" + std::to_string(i); }

// The host side: connects to the test, and for every byte it reads exchanges the two names once and
// answers whether it did.
const char kExchangerSource[] = R"(#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)atoi(argv[3]));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) return 1;
  char c;
  while (read(s, &c, 1) == 1) {
    int ok = syscall(SYS_renameat2, AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0;
    char r = ok ? '1' : '0';
    if (write(s, &r, 1) != 1) break;
  }
  return 0;
}
)";

bool WriteText(const std::wstring& path, const std::string& text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size();
  CloseHandle(h);
  return ok;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The exchanger built into folder; its Unix path, empty when it cannot be built (not under Wine).
std::string BuildExchanger(const std::string& folder) {
  std::wstring source = Wide(folder + "\\exchanger.c");
  std::string binary = UnixPathOf(Wide(folder + "\\exchanger"));
  std::string unixSource = UnixPathOf(source);
  if (binary.empty() || unixSource.empty() || !WriteText(source, kExchangerSource)) return std::string();
  if (!RunUnixCommand("cc -O2 -o " + Quote(binary) + " " + Quote(unixSource), 60)) return std::string();
  return GetFileAttributesW(Wide(folder + "\\exchanger").c_str()) != INVALID_FILE_ATTRIBUTES ? binary : std::string();
}

HANDLE OpenForDelete(const std::wstring& path) {
  return CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Exchanges a and b over and over from Start until Stop, each time only while it holds both with delete
// access, and leaves the two names as it found them.
class RacingSwapper {
 public:
  explicit RacingSwapper(const std::string& exchanger) : exchanger_(exchanger) {}
  ~RacingSwapper() { Stop(); }

  // Returns once the first exchange was made.
  bool Start(const std::wstring& a, const std::wstring& b) {
    a_ = a;
    b_ = b;
    int port = 0;
    int listener = LoopbackListen(&port, false, 1);
    if (listener < 0) return false;
    std::string line = "Z:\\bin\\sh -c \"exec " + Quote(exchanger_) + " " + Quote(UnixPathOf(a)) + " " +
                       Quote(UnixPathOf(b)) + " " + std::to_string(port) + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    bool started = StartProcessA(nullptr, &line[0], FALSE, 0, nullptr, &si, &pi) != 0;
    if (started) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(static_cast<SOCKET>(listener), &ready);
    timeval wait = {60, 0};
    socket_ = started && select(0, &ready, nullptr, nullptr, &wait) == 1 ? LoopbackAccept(listener) : -1;
    LoopbackClose(listener);
    if (socket_ < 0) return false;
    LoopbackNoDelay(socket_);
    stop_ = false;
    failed_ = false;
    exchanges_ = 0;
    duringAct_ = 0;
    acting_ = false;
    thread_ = std::thread([this] { Run(); });
    while (exchanges_ == 0 && !failed_) SwitchToThread();
    return !failed_;
  }

  // Exchanges asked for and answered between ActStarts and ActEnded count as made while the act ran.
  void ActStarts() { acting_ = true; }
  long ActEnded() {
    acting_ = false;
    return duringAct_;
  }

  // The number of exchanges made; the names are back as they were.
  long Stop() {
    if (socket_ < 0) return exchanges_;
    stop_ = true;
    thread_.join();
    if (exchanges_ % 2 != 0 && Exchange()) ++exchanges_;
    LoopbackClose(socket_);
    socket_ = -1;
    return exchanges_;
  }

 private:
  bool Exchange() {
    char c = 'x', r = 0;
    return LoopbackSendAll(socket_, &c, 1) && LoopbackRecvAll(socket_, &r, 1) && r == '1';
  }

  void Run() {
    for (u32 round = 0; !stop_ && !failed_; ++round) {
      HANDLE a = OpenForDelete(a_), b = OpenForDelete(b_);
      bool held = a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE;
      if (held) {
        bool acting = acting_;
        char c = 'x', r = 0;
        if (!LoopbackSendAll(socket_, &c, 1) || !LoopbackRecvAll(socket_, &r, 1)) failed_ = true;
        if (r == '1') {
          ++exchanges_;
          if (acting && acting_) ++duringAct_;
        }
      }
      if (a != INVALID_HANDLE_VALUE) CloseHandle(a);
      if (b != INVALID_HANDLE_VALUE) CloseHandle(b);
      // Room for the cleaner between two exchanges: the race is for the moments between its steps, and a
      // racer that never let go would only show that a folder held by another program is skipped.
      if (held) {
        Sleep(1 + round % 5);
      } else {
        SwitchToThread();
      }
    }
  }

  std::string exchanger_;
  std::wstring a_, b_;
  int socket_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false}, failed_{false}, acting_{false};
  std::atomic<long> exchanges_{0}, duringAct_{0};
};

// The outside folder as the run found it: same-named files gone or changed, outside-only files gone or
// changed, names that were not there before.
struct OutsideDamage {
  int sameGone = 0;
  int changed = 0;
  int onlyGone = 0;
  int added = 0;
  int Total() const { return sameGone + changed + onlyGone + added; }
};

class CleanRaceWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRuleTableOverride(kRaceRules, 2);
    ASSERT_TRUE(env_.ok());
    rule_ = env_.Local() + "\\Race";
    outside_ = env_.Base() + "\\outside";
    exchanger_ = BuildExchanger(env_.Base());
    if (exchanger_.empty()) GTEST_SKIP() << "no host exchange on this system";
    ASSERT_TRUE(CleanTestEnv::MakeDirs(outside_));
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(CleanTestEnv::WriteFile(outside_ + "\\" + Name(i), Outside(i)));
      ASSERT_TRUE(CleanTestEnv::WriteFile(outside_ + "\\only" + std::to_string(i), Outside(i)));
    }
  }
  void TearDown() override { SetRuleTableOverride(nullptr, 0); }

  // A fresh tree: the rule folder with its own files, the scanned sub-folder and, beside it, the link
  // the racer exchanges it with.
  void Fill() {
    RemoveTreeNoFollow(Wide(rule_));
    ASSERT_TRUE(CleanTestEnv::MakeDirs(rule_ + "\\sub"));
    for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(CleanTestEnv::WriteFile(rule_ + "\\sub\\" + Name(i), Inside(i)));
    for (int i = 0; i < kTopFiles; ++i) ASSERT_TRUE(CleanTestEnv::WriteFile(rule_ + "\\" + Top(i), Inside(i)));
    ASSERT_TRUE(MakeFolderLink(Wide(rule_ + "\\lnk"), Wide(outside_)));
  }

  // Runs act while the racer exchanges the scanned sub-folder with the link; *during is the number of
  // exchanges made while act ran. The names are back as they were when this returns.
  template <typename Act>
  bool Raced(RacingSwapper* swapper, Act act, long* during) {
    *during = 0;
    if (!swapper->Start(Wide(rule_ + "\\sub"), Wide(rule_ + "\\lnk"))) return false;
    swapper->ActStarts();
    act();
    *during = swapper->ActEnded();
    swapper->Stop();
    return true;
  }

  // Compares the outside folder with what it held, and puts back what is missing or changed, so that
  // every run starts from the same outside folder.
  OutsideDamage CheckAndMendOutside() {
    OutsideDamage d;
    for (int i = 0; i < kFiles; ++i) {
      for (int only = 0; only < 2; ++only) {
        std::string path = outside_ + "\\" + (only ? "only" + std::to_string(i) : Name(i));
        std::string bytes = CleanTestEnv::Read(path);
        if (bytes == "<missing>") {
          ++(only ? d.onlyGone : d.sameGone);
        } else if (bytes != Outside(i)) {
          ++d.changed;
        } else {
          continue;
        }
        CleanTestEnv::WriteFile(path, Outside(i));
      }
    }
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Wide(outside_ + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        bool known = false;
        for (int i = 0; i < kFiles && !known; ++i) {
          known = name == Wide(Name(i)) || name == Wide("only" + std::to_string(i));
        }
        if (!known) {
          ++d.added;
          DeleteFileW((Wide(outside_) + L"\\" + name).c_str());
        }
      } while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    return d;
  }

  // The tree's own files still in the scanned sub-folder, whichever of the two names it has now.
  int InsideLeft() {
    int left = 0;
    for (int i = 0; i < kFiles; ++i) left += CleanTestEnv::Read(rule_ + "\\sub\\" + Name(i)) == Inside(i);
    return left;
  }
  // The rule folder's own files still there.
  int TopLeft() {
    int left = 0;
    for (int i = 0; i < kTopFiles; ++i) left += CleanTestEnv::Read(rule_ + "\\" + Top(i)) == Inside(i);
    return left;
  }

  CleanTestEnv env_;
  std::string rule_, outside_, exchanger_;
};

TEST_F(CleanRaceWinTest, NothingOutsideIsTouchedWhileTheTreeIsSwapped) {
  RacingSwapper swapper(exchanger_);
  // Exchanges made while each act ran, over all runs: every act must have met the racer, though it may
  // miss it in a run.
  long cleanRaced = 0, quarantineRaced = 0, restoreRaced = 0;
  int removeRuns = 0;  // runs whose removal met the racer
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    long during = 0;

    // The clean: every file reported deleted is one of the tree's own, and gone.
    Fill();
    CleanTaskResult cleaned = {};
    ASSERT_TRUE(Raced(&swapper, [&] { cleaned = CleanExecute("race.delete", nullptr, nullptr); }, &during));
    cleanRaced += during;
    EXPECT_EQ(0, CheckAndMendOutside().Total()) << "clean";
    EXPECT_EQ(0, TopLeft()) << "clean";
    EXPECT_EQ(static_cast<int>(cleaned.ok), kTopFiles + kFiles - InsideLeft());

    // The quarantine move: every file reported moved is in its blob, and is the tree's own.
    Fill();
    CleanTaskResult moved = {};
    ASSERT_TRUE(Raced(&swapper, [&] { moved = CleanExecute("race.quarantine", nullptr, nullptr); }, &during));
    quarantineRaced += during;
    EXPECT_EQ(0, CheckAndMendOutside().Total()) << "quarantine";
    EXPECT_EQ(0, TopLeft()) << "quarantine";
    const std::string runDir = Take(QuarantineDir()) + "\\" + moved.task;
    int ownBlobs = 0, otherBlobs = 0;
    for (int n = 1; n <= (kTopFiles + kFiles) * 2; ++n) {
      char blob[16];
      snprintf(blob, sizeof(blob), "%06d.bin", n);
      std::string bytes = CleanTestEnv::Read(runDir + "\\" + blob);
      ownBlobs += bytes.compare(0, 3, "in-") == 0;
      otherBlobs += bytes != "<missing>" && bytes.compare(0, 3, "in-") != 0;
    }
    EXPECT_EQ(static_cast<int>(moved.quarantined), ownBlobs);
    EXPECT_EQ(0, otherBlobs);
    EXPECT_EQ(ownBlobs, kTopFiles + kFiles - InsideLeft());

    // The restore writes into the folder it checked and nowhere else, whatever the swap.
    RemoveTreeNoFollow(Wide(rule_ + "\\sub"));
    ASSERT_TRUE(CleanTestEnv::MakeDirs(rule_ + "\\sub"));
    i32 fail = 0, restored = 0;
    ASSERT_TRUE(Raced(&swapper, [&] { restored = RestoreTask(moved.task, &fail); }, &during));
    restoreRaced += during;
    EXPECT_EQ(0, CheckAndMendOutside().Total()) << "restore";
    EXPECT_EQ(kTopFiles, TopLeft()) << "restore";
    EXPECT_EQ(restored, kTopFiles + InsideLeft());

    // RemoveTree of the swapped tree. It holds each folder it works in, so on a busy machine it can end
    // before the racer got in once: it goes again, checked each time, until it met the racer.
    during = 0;
    for (int attempt = 0; attempt < 10 && during == 0; ++attempt) {
      Fill();
      ASSERT_TRUE(Raced(&swapper, [&] { RemoveTree(rule_.c_str()); }, &during));
      EXPECT_EQ(0, CheckAndMendOutside().Total()) << "RemoveTree";
      EXPECT_EQ(0, TopLeft()) << "RemoveTree";
      RemoveTreeNoFollow(Wide(rule_));
    }
    removeRuns += during > 0;
    PurgeQuarantine(0, nullptr);
  }
  EXPECT_GT(cleanRaced, 0);
  EXPECT_GT(quarantineRaced, 0);
  EXPECT_GT(restoreRaced, 0);
  EXPECT_EQ(kRuns, removeRuns);
}

}  // namespace
