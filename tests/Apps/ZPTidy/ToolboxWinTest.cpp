// The toolbox scanners: the real system calls under Wine where they give something (the test's own
// listener, its own processes and shortcuts), and synthetic tables through the seams where Wine does not.
// test-option: serial
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "CleanTestEnv.h"
#include "DeadLinks.h"
#include "FileLockers.h"
#include "FolderTree.h"
#include "LoopbackWin.h"
#include "NetConnections.h"
#include "ProbeProcess.h"
#include "StartProcessWin.h"
#include "TestLinks.h"
#include "TestText.h"
#include "TestWait.h"

namespace {

// Doubles backslashes and nothing else, which is enough for Windows paths, since these cannot hold
// quotes. Expected replies and requests both use it.
std::string Esc(const std::string& s) {
  std::string o;
  for (char c : s) o += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return o;
}

std::string ArgsPath(const std::string& path) { return "{\"path\":\"" + Esc(path) + "\"}"; }

// --- connections ---

void PutU32(std::vector<unsigned char>* b, unsigned v) {
  // Lowest byte first, as the tables hold their numbers: 4 becomes 04 00 00 00.
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// A port stands with its high byte first, in a field of four bytes whose last two are zero here:
// 8080 is 0x1F90 and becomes 1F 90 00 00. Written with PutU32 it would read back swapped.
void PutPort(std::vector<unsigned char>* b, unsigned port) {
  b->push_back(static_cast<unsigned char>(port >> 8));
  b->push_back(static_cast<unsigned char>(port));
  b->push_back(0);
  b->push_back(0);
}
void PutAddr(std::vector<unsigned char>* b, int a, int c, int d, int e) {
  for (int v : {a, c, d, e}) b->push_back(static_cast<unsigned char>(v));
}

// Raw table bytes as the system would return them. The fake calls get a pointer to this as their
// user argument, so it must outlive the api that names it.
struct FakeTables {
  std::vector<unsigned char> tcp, udp;
  int tcpGrowths = 0;  // how many times the TCP table is larger at the fetch than at the size query
  int tcpCalls = 0;
};

// Follows the two steps of the system calls: without a buffer, or with one too small, it reports
// the size needed and 122; otherwise it copies the table and gives the size really used.
unsigned Serve(const std::vector<unsigned char>& table, void* buffer, unsigned* size) {
  if (!buffer || *size < table.size()) {
    *size = static_cast<unsigned>(table.size());
    return 122;
  }
  memcpy(buffer, table.data(), table.size());
  *size = static_cast<unsigned>(table.size());
  return 0;
}

u32 FakeTcp(void* user, void* buffer, u32* size) {
  FakeTables* t = static_cast<FakeTables*>(user);
  // Only fetches are refused, not the size query, so the reader has to come back with more room.
  // The table itself does not grow: the 24 bytes added are one row's worth.
  if (buffer && t->tcpGrowths > 0) {
    // Another connection appeared since the size was asked.
    t->tcpGrowths--;
    *size += 24;
    return 122;
  }
  t->tcpCalls++;
  return Serve(t->tcp, buffer, size);
}

u32 FakeUdp(void* user, void* buffer, u32* size) { return Serve(static_cast<FakeTables*>(user)->udp, buffer, size); }

TEST(ToolboxWinTest, ConnectionsFromSyntheticTables) {
  FakeTables t;
  unsigned self = GetCurrentProcessId();
  PutU32(&t.tcp, 4);
  // A TCP row is six fields of four bytes, 24 in all: state, local address, local port, remote
  // address, remote port, pid. The four states show which rows are kept: state 3 must be missing
  // from the reply.
  struct {
    unsigned state, port, remotePort, pid;
  } rows[] = {{2, 8080, 0, self}, {5, 50000, 443, 4}, {3, 50001, 80, 0}, {8, 50002, 80, 0}};
  for (auto& r : rows) {
    PutU32(&t.tcp, r.state);
    PutAddr(&t.tcp, 127, 0, 0, 1);
    PutPort(&t.tcp, r.port);
    PutAddr(&t.tcp, 10, 1, 2, 3);
    PutPort(&t.tcp, r.remotePort);
    PutU32(&t.tcp, r.pid);
  }
  // A UDP row is 12 bytes: address, port and pid. The first has port 0 and is left out, so one of
  // the two rows reaches the reply.
  PutU32(&t.udp, 5);  // claims five rows, holds two: only what was returned is read
  PutAddr(&t.udp, 0, 0, 0, 0);
  PutPort(&t.udp, 0);
  PutU32(&t.udp, 0);
  PutAddr(&t.udp, 192, 168, 0, 9);
  PutPort(&t.udp, 53);
  PutU32(&t.udp, 0);
  // Two refused fetches in a row: the reader must try a third time before it gets the table.
  t.tcpGrowths = 2;
  NNetApi api = {&t, FakeTcp, FakeUdp};
  std::string reply = Take(NetConnectionsWith(&api));
  // The listening row carries this program's own pid, so its name and path in the reply must be
  // those of the test binary.
  std::string exe = TestBinaryPath();
  std::string name = exe.substr(exe.find_last_of("\\/") + 1);
  EXPECT_EQ("{\"supported\":true,\"count\":4,\"listenCount\":1,\"estabCount\":1,\"udpCount\":1,\"items\":["
            "{\"proto\":\"TCP\",\"state\":\"LISTEN\",\"localAddr\":\"127.0.0.1\",\"localPort\":8080,\"remoteAddr\":\"*\","
            "\"remotePort\":0,\"pid\":" + std::to_string(self) + ",\"name\":\"" + name + "\",\"path\":\"" +
                Esc(exe) + "\",\"canKill\":false},"
            "{\"proto\":\"TCP\",\"state\":\"ESTABLISHED\",\"localAddr\":\"127.0.0.1\",\"localPort\":50000,"
            "\"remoteAddr\":\"10.1.2.3\",\"remotePort\":443,\"pid\":4,\"name\":\"System\",\"path\":\"\",\"canKill\":false},"
            "{\"proto\":\"TCP\",\"state\":\"CLOSE_WAIT\",\"localAddr\":\"127.0.0.1\",\"localPort\":50002,"
            "\"remoteAddr\":\"10.1.2.3\",\"remotePort\":80,\"pid\":0,\"name\":\"Idle\",\"path\":\"\",\"canKill\":false},"
            "{\"proto\":\"UDP\",\"state\":\"UDP\",\"localAddr\":\"192.168.0.9\",\"localPort\":53,\"remoteAddr\":\"*\","
            "\"remotePort\":0,\"pid\":0,\"name\":\"Idle\",\"path\":\"\",\"canKill\":false}]}",
            reply);
}

TEST(ToolboxWinTest, TheSystemTableShowsTheTestsOwnListener) {
  int port = 0;
  int listener = LoopbackListen(&port, false, 4);
  ASSERT_GE(listener, 0);
  // The table must be read while the listener is open. It is closed before the checks, so that a
  // failing one does not leave it behind.
  std::string reply = Take(NetConnections());
  LoopbackClose(listener);
  EXPECT_EQ(0u, reply.find("{\"supported\":true,")) << reply;
  EXPECT_NE(std::string::npos,
            reply.find("\"state\":\"LISTEN\",\"localAddr\":\"127.0.0.1\",\"localPort\":" + std::to_string(port) + ","))
      << reply;
}

// --- lockers ---

struct FakeRm {
  // Stands in for the Restart Manager: holders is what it would report, and the counters let a
  // test check how it was used.
  std::vector<NRmProcess> holders;
  int growFirst = 0;  // records added between the size answer and the fetch
  int starts = 0, registered = 0, lists = 0, ends = 0;
};

// Gives a fixed session number. The other fake calls ignore theirs, so the number itself is not
// checked.
u32 RmStart(void* user, u32* session) {
  static_cast<FakeRm*>(user)->starts++;
  *session = 7;
  return 0;
}
u32 RmRegister(void* user, u32, const wchar16* const*, u32 count) {
  // Adds up the files over all calls, so the total is the same whether they are registered at once
  // or in groups.
  static_cast<FakeRm*>(user)->registered += static_cast<int>(count);
  return 0;
}
u32 RmList(void* user, u32, NRmProcess* records, u32 capacity, u32* count, u32* needed) {
  FakeRm* rm = static_cast<FakeRm*>(user);
  rm->lists++;
  u32 n = static_cast<u32>(rm->holders.size());
  // The size needed is noted before the list grows, so the answer is already too small at the next
  // call: with 40 holders and growFirst 3 it says 40, and then 43 are there.
  if (n > capacity) {
    *needed = n;
    *count = 0;
    // The added records repeat the last holder, so they also test that a pid is listed once.
    // Setting growFirst to 0 afterwards makes the list settle.
    for (int i = 0; i < rm->growFirst; ++i) rm->holders.push_back(rm->holders.back());
    rm->growFirst = 0;
    return 234;
  }
  for (u32 i = 0; i < n; ++i) records[i] = rm->holders[i];
  *count = n;
  *needed = n;
  return 0;
}
u32 RmEnd(void* user, u32) {
  // Counted because a started session has to be ended once, however often the list was asked for.
  static_cast<FakeRm*>(user)->ends++;
  return 0;
}

NRmProcess Holder(unsigned pid, const char16_t* name) {
  NRmProcess p = {};
  p.pid = pid;
  // Copies at most 255 characters; the record was zeroed first, so the name is followed by a zero.
  for (int i = 0; name[i] && i < 255; ++i) p.appName[i] = name[i];
  return p;
}

class ToolboxLockersWinTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test's body from running, so no test works on folders that
  // were not set up.
  void SetUp() override { ASSERT_TRUE(env_.ok()); }
  CleanTestEnv env_;
};

TEST_F(ToolboxLockersWinTest, RunningInsideAndHandleHoldersAreListedOnce) {
  std::string folder = env_.Base() + "\\App";
  ASSERT_TRUE(CleanTestEnv::MakeDirs(folder + "\\bin"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(folder + "\\data.txt", "x"));
  std::string image = folder + "\\bin\\hold.exe";
  // The probe is copied into the folder so that its program file lies inside it: a running image
  // is one of the two ways to hold a folder.
  ASSERT_TRUE(CopyFileW(Wide(TestBinaryDir() + "HoldWinProbe.exe").c_str(), Wide(image).c_str(), FALSE));
  // The process id in the name keeps two test programs running at the same time from releasing
  // each other's probe.
  std::wstring eventName = L"zp_hold_" + std::to_wstring(GetCurrentProcessId());
  // Created before the probe starts, so the name exists by the time the probe looks for it.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
  std::wstring command = L"\"" + Wide(image) + L"\" " + eventName;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(StartProcessW(nullptr, &command[0], FALSE, 0, nullptr, &si, &pi));

  FakeRm rm;
  // 40 holders (more than the first room of 32): the running probe again, this program, 38 others.
  rm.holders.push_back(Holder(pi.dwProcessId, u"Probe App"));
  rm.holders.push_back(Holder(GetCurrentProcessId(), u"Self"));
  // Pids from 0x7FFF0000 up are taken as belonging to no process, so the reply can only use the
  // name the Restart Manager gave, with an empty program path.
  for (unsigned i = 0; i < 38; ++i) rm.holders.push_back(Holder(0x7FFF0000u + i, u"Gone App"));
  rm.growFirst = 3;  // and the list grows before it is fetched
  NRestartManagerApi api = {&rm, RmStart, RmRegister, RmList, RmEnd};
  // Both queries must run while the probe is alive. The checks wait until it has been released and
  // its handles closed, so a failing one leaves no process behind.
  std::string reply = Take(FindFileLockersWith(ArgsPath(folder).c_str(), &api));
  ASSERT_TRUE(CleanTestEnv::MakeDirs(env_.Base() + "\\Ap"));
  std::string prefixReply = Take(FindFileLockersWith(ArgsPath(env_.Base() + "\\Ap").c_str(), nullptr));
  SetEvent(event);
  WaitForSingleObject(pi.hProcess, DWORD(CaseLimitMs()));
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(event);

  EXPECT_EQ(2, rm.registered);  // data.txt and hold.exe
  // One session serves the whole query, although the list call has to be repeated as the list
  // grows.
  EXPECT_EQ(1, rm.ends);
  // The probe is found twice, as a program running inside the folder and as a handle holder. The
  // first finding wins: its reason is given, and its file name stands in place of "Probe App".
  std::string first = "{\"pid\":" + std::to_string(pi.dwProcessId) +
                      ",\"name\":\"hold.exe\",\"appName\":\"hold.exe\",\"exePath\":\"" + Esc(image) +
                      "\",\"reason\":\"进程主程序正在该目录内运行\",\"canKill\":false}";
  // The count is the probe and the 38 others. This program is left out although it is among the
  // holders, and the three repeated records add nothing.
  EXPECT_EQ(0u, reply.find("{\"supported\":true,\"ok\":true,\"path\":\"" + Esc(folder) + "\",\"isDir\":true,\"count\":39,"
                           "\"items\":[" + first + ",{\"pid\":" + std::to_string(0x7FFF0000u) +
                           ",\"name\":\"Gone App\",\"appName\":\"Gone App\",\"exePath\":\"\","
                           "\"reason\":\"持有该文件/目录的活动读写句柄\",\"canKill\":false}"))
      << reply;
  // A folder whose name is a prefix of the probe's folder does not hold it.
  EXPECT_EQ("{\"supported\":true,\"ok\":true,\"path\":\"" + Esc(env_.Base() + "\\Ap") +
                "\",\"isDir\":true,\"count\":0,\"items\":[]}",
            prefixReply);
}

TEST_F(ToolboxLockersWinTest, EmptyFoldersMissingPathsAndTheRealRestartManager) {
  std::string empty = env_.Base() + "\\empty";
  ASSERT_TRUE(CleanTestEnv::MakeDirs(empty));
  FakeRm rm;
  NRestartManagerApi api = {&rm, RmStart, RmRegister, RmList, RmEnd};
  // The request ends in a backslash and the reply's path does not. A folder without files is a
  // valid question with an empty answer, not an error.
  EXPECT_EQ("{\"supported\":true,\"ok\":true,\"path\":\"" + Esc(empty) + "\",\"isDir\":true,\"count\":0,\"items\":[]}",
            Take(FindFileLockersWith(ArgsPath(empty + "\\").c_str(), &api)));
  EXPECT_EQ(0, rm.starts);  // nothing to ask about
  EXPECT_EQ("{\"supported\":true,\"ok\":false,\"error\":\"请输入或选择真实存在的文件或目录路径\",\"items\":[],\"count\":0}",
            Take(FindFileLockers(ArgsPath(env_.Base() + "\\nothing").c_str())));
  // A lone drive letter is refused, as a path that does not exist is.
  EXPECT_NE(std::string::npos, Take(FindFileLockers("{\"path\":\"C\"}")).find("\"ok\":false"));
  // The real call is made on a real file.
  ASSERT_TRUE(CleanTestEnv::WriteFile(empty + "\\f.txt", "x"));
  // Only the start of the reply is checked, since the holders of a real file depend on the
  // machine. isDir must be false for a file.
  EXPECT_EQ(0u, Take(FindFileLockers(ArgsPath(empty + "\\f.txt").c_str()))
                    .find("{\"supported\":true,\"ok\":true,\"path\":\"" + Esc(empty + "\\f.txt") + "\",\"isDir\":false,"));
}

// --- dead links ---

bool MakeShortcut(const std::string& link, const std::string& target) {
  IShellLinkW* shell = nullptr;
  // Needs COM to be initialised on this thread, which the fixture's SetUp does. Without it the
  // creation fails and the test stops at its ASSERT_TRUE.
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell)))) {
    return false;
  }
  shell->SetPath(Wide(target).c_str());
  IPersistFile* file = nullptr;
  // The same object is asked for its file interface to save the shortcut. If that fails, file
  // stays null and Save is not called.
  bool ok = SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
            SUCCEEDED(file->Save(Wide(link).c_str(), TRUE));
  // Both interfaces hold their own reference to the object, so each is released separately.
  if (file) file->Release();
  shell->Release();
  return ok;
}

class ToolboxLinksWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    wchar_t old[1024];
    DWORD n = GetEnvironmentVariableW(L"PUBLIC", old, 1024);
    // A result of 0 means there was nothing to read, and 1024 or more that the value did not fit.
    // Only a value that was read whole is remembered and put back.
    hadPublic_ = n > 0 && n < 1024;
    if (hadPublic_) public_ = old;
    // Points the shared desktop into the test's own folder; otherwise shortcuts lying on the
    // machine's real one could get into the counts.
    SetEnvironmentVariableW(L"PUBLIC", Wide(env_.Base() + "\\public").c_str());
    desktop_ = env_.Profile() + "\\Desktop";
    menu_ = env_.Roaming() + "\\Microsoft\\Windows\\Start Menu\\Programs";
    // These folders have to exist before shortcuts can be saved in them. One has a name beginning
    // with a dot, the other lies two levels down.
    ASSERT_TRUE(CleanTestEnv::MakeDirs(menu_ + "\\.cache"));
    ASSERT_TRUE(CleanTestEnv::MakeDirs(menu_ + "\\Tools\\Deep"));
  }
  void TearDown() override {
    // A null value removes the variable, which restores the state when there was none to remember.
    SetEnvironmentVariableW(L"PUBLIC", hadPublic_ ? public_.c_str() : nullptr);
    CoUninitialize();
  }
  CleanTestEnv env_;
  std::string desktop_, menu_;
  std::wstring public_;
  bool hadPublic_ = false;
};

TEST_F(ToolboxLinksWinTest, OnlyShortcutsToMissingFilesOnFixedDrivesAreReported) {
  std::string gone = env_.Base() + "\\gone\\app.exe";
  std::string present = env_.Base() + "\\present.exe";
  ASSERT_TRUE(CleanTestEnv::WriteFile(present, "x"));
  // Six shortcuts, of which two may be reported. The others fall out because the target exists,
  // because the link's or its folder's name begins with a dot, or because the target is a network
  // path.
  ASSERT_TRUE(MakeShortcut(desktop_ + "\\Gone.lnk", gone));
  ASSERT_TRUE(MakeShortcut(desktop_ + "\\Live.lnk", present));
  ASSERT_TRUE(MakeShortcut(desktop_ + "\\.hidden.lnk", gone));
  ASSERT_TRUE(MakeShortcut(menu_ + "\\.cache\\Cached.lnk", gone));
  ASSERT_TRUE(MakeShortcut(menu_ + "\\Share.lnk", "\\\\zp-no-such-host\\share\\app.exe"));
  ASSERT_TRUE(MakeShortcut(menu_ + "\\Tools\\Deep\\Deep.lnk", gone));
  std::string reply = Take(FindDeadLinks());
  // The desktop comes before the start menu, and the location text tells under which of the two
  // the link was found, also for one in a subfolder.
  EXPECT_EQ("{\"supported\":true,\"linkCount\":2,\"emptyCount\":0,\"links\":["
            "{\"path\":\"" + Esc(desktop_) + "\\\\Gone.lnk\",\"name\":\"Gone.lnk\",\"location\":\"个人桌面\",\"target\":\"" +
                Esc(gone) + "\"},"
            "{\"path\":\"" + Esc(menu_) + "\\\\Tools\\\\Deep\\\\Deep.lnk\",\"name\":\"Deep.lnk\",\"location\":\"当前用户开始菜单\","
            "\"target\":\"" + Esc(gone) + "\"}],\"emptyDirs\":[]}",
            reply);
}

// The list ends at 80 links. One more than that is made, so a limit off by one in either direction
// would show.
TEST_F(ToolboxLinksWinTest, TheEightyFirstDeadLinkIsNotReported) {
  std::string gone = env_.Base() + "\\gone\\app.exe";
  for (int i = 0; i < 81; ++i) ASSERT_TRUE(MakeShortcut(desktop_ + "\\d" + std::to_string(i) + ".lnk", gone));
  std::string reply = Take(FindDeadLinks());
  EXPECT_EQ(0u, reply.find("{\"supported\":true,\"linkCount\":80,")) << reply.substr(0, 200);
  size_t records = 0;
  // Every record has one "target" key, so counting the keys counts the records and shows that
  // linkCount agrees with the list.
  for (size_t at = reply.find("\"target\""); at != std::string::npos; at = reply.find("\"target\"", at + 1)) ++records;
  EXPECT_EQ(80u, records);
}

// --- folder tree ---

TEST(ToolboxTreeWinTest, ChildrenBySizeWithJunctionsAndParents) {
  CleanTestEnv env;
  ASSERT_TRUE(env.ok());
  std::string root = env.Base() + "\\tree";
  // The folders in these paths are not made beforehand; the test relies on WriteFile to create
  // them.
  ASSERT_TRUE(CleanTestEnv::WriteFile(root + "\\small.bin", "abc"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(root + "\\big\\a\\b\\c\\d\\e.bin", std::string(7, 'e')));  // five levels down
  ASSERT_TRUE(CleanTestEnv::WriteFile(root + "\\big\\x.bin", "xx"));
  // A hundred bytes, more than all other files in the tree, so that counting them would change the
  // total, the shares and the order at once.
  ASSERT_TRUE(CleanTestEnv::WriteFile(root + "\\deeper\\a\\b\\c\\d\\e\\f.bin", std::string(100, 'f')));
  // Lies beside the tree and can be reached only through the link. Following the link would add
  // its 50 bytes to the total.
  ASSERT_TRUE(CleanTestEnv::WriteFile(env.Base() + "\\outside\\o.bin", std::string(50, 'o')));
  // The link may fail to be made; its checks then do not run, while the rest of the test holds
  // either way.
  bool linked = MakeFolderLink(Wide(root + "\\link"), Wide(env.Base() + "\\outside"));
  // The request ends in "/" and the root in the reply has no trailing separator.
  std::string reply = Take(FolderTree(("{\"path\":\"" + Esc(root) + "/\"}").c_str()));
  // 7 + 2 = 9 bytes in two files, and 9 of the total of 12 is 75 percent. The 3 bytes of small.bin
  // are the other 25.
  std::string big = "{\"name\":\"big\",\"path\":\"" + Esc(root) + "\\\\big\",\"isDir\":true,\"isJunction\":false,"
                    "\"junctionTarget\":\"\",\"sizeBytes\":9,\"sizeText\":\"9 B\",\"fileCount\":2,\"pct\":75}";
  std::string small = "{\"name\":\"small.bin\",\"path\":\"" + Esc(root) + "\\\\small.bin\",\"isDir\":false,"
                      "\"isJunction\":false,\"junctionTarget\":\"\",\"sizeBytes\":3,\"sizeText\":\"3 B\",\"fileCount\":1,\"pct\":25}";
  // "deeper" holds its only file six levels down: beyond the measured depth.
  std::string deeper = "{\"name\":\"deeper\",\"path\":\"" + Esc(root) + "\\\\deeper\",\"isDir\":true,\"isJunction\":false,"
                       "\"junctionTarget\":\"\",\"sizeBytes\":0,\"sizeText\":\"0 B\",\"fileCount\":0,\"pct\":0}";
  // Fixes the first two items and the comma after them, but not the order of the entries of size 0
  // that follow.
  EXPECT_EQ(0u, reply.find("{\"supported\":true,\"root\":\"" + Esc(root) + "\",\"parent\":\"" + Esc(env.Base()) +
                           "\\\\\",\"totalBytes\":12,\"totalText\":\"12 B\",\"items\":[" + big + "," + small + ","))
      << reply;
  EXPECT_NE(std::string::npos, reply.find(deeper)) << reply;
  if (linked) {
    size_t at = reply.find("\"name\":\"link\"");
    ASSERT_NE(std::string::npos, at) << reply;
    // Cut at the next closing brace, which is the item's end because its fields hold no objects of
    // their own.
    std::string link = reply.substr(at, reply.find('}', at) - at);
    EXPECT_NE(std::string::npos, link.find("\"isJunction\":true")) << link;
    EXPECT_NE(std::string::npos, link.find("\"sizeBytes\":0")) << link;
    // With the escaping for C++ and for JSON undone this is the prefix \\?\, which the target must
    // be shown without.
    EXPECT_EQ(std::string::npos, link.find("\\\\\\\\?\\\\")) << link;
    EXPECT_NE(std::string::npos, link.find("outside")) << link;
  }
  std::string drive = Take(FolderTree("{\"path\":\"C:\"}"));
  // "C:" is completed to the drive's root, which has no parent.
  EXPECT_EQ(0u, drive.find("{\"supported\":true,\"root\":\"C:\\\\\",\"parent\":\"\",")) << drive.substr(0, 100);
  // A missing folder is not an error: the reply still names the root and its parent, with a total
  // of 0, no totalText and no items.
  EXPECT_EQ("{\"supported\":true,\"root\":\"" + Esc(root) + "\\\\none\",\"parent\":\"" + Esc(root) +
                "\\\\\",\"totalBytes\":0,\"items\":[]}",
            Take(FolderTree(ArgsPath(root + "\\none").c_str())));
}

}  // namespace
