// The web view host, the shell and the bridge end to end, through the stand-in engine: the page
// program's requests reach the registered handlers, and their answers arrive in the page as the exact
// scripts that the engine's log records.
// The stand-in engine's registration and the runtime's known folders are the program's own fixed places,
// shared by every process of the prefix.
// test-option: timeout:120 lock:webview-runtime
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "NClasses/NAppFolders.h"
#include "NClasses/NPath.h"
#include "NimbusUI/NUIWindow.h"
#include "NimbusUI/UIWeb/NBridgeText.h"
#include "NimbusUI/UIWeb/NUpdateCheck.h"
#include "NimbusUI/UIWeb/NWebShell.h"
#include "NimbusUI/UIWeb/NWebView.h"
#include "NimbusUI/UIWeb/NWindowCommands.h"
#include "ProbeProcess.h"
#include "StandInRuntime.h"
#include "TempTree.h"
#include "TestText.h"
#include "UniqueName.h"
#include "net/NUpdaterClient.h"

namespace {

// The test program's file name without ".exe": the web-view data folder is named after it.
std::string ProgramStem() {
  std::string path = TestBinaryPath();
  std::string name = path.substr(path.find_last_of("\\/") + 1);
  return name.substr(0, name.rfind('.'));
}

std::string Recv(const std::string& message) {
  NString s = BridgeDeliveryScript(message.c_str());
  std::string out(StringData(&s));
  StringRelease(&s);
  return out;
}

struct ReadyState {
  int calls = 0;
  bool ok = false;
};

void OnReady(bool ok, void* user) {
  auto* r = static_cast<ReadyState*>(user);
  ++r->calls;
  r->ok = ok;
}

// The folder is computed once per process and kept; the computation itself is checked here, with the lock
// file of another instance present. The folder lies in the temporary folder, which the test makes one of
// its own: the place is fixed by the program's name, and the other runs of this program would meet it.
TEST(WebShellWinTest, UserDataFolderOfASecondInstanceGetsTheProcessId) {
  EXPECT_EQ(Take(DefaultWebViewDataDir()), Take(DefaultWebViewDataDir()));  // the same for the life of the process
  TempTree temp;
  ASSERT_TRUE(temp.ok());
  const std::string base = temp.Path("NimbusWebView_" + ProgramStem());
  ASSERT_TRUE(temp.MakeDir("NimbusWebView_" + ProgramStem()));
  ASSERT_TRUE(temp.MakeDir("NimbusWebView_" + ProgramStem() + "/EBWebView"));
  // Another instance holds the engine's lock file.
  HANDLE lock = CreateFileW(Wide(base + "\\EBWebView\\lockfile").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, lock);
  wchar_t saved[MAX_PATH] = {};
  DWORD had = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
  SetEnvironmentVariableW(L"TMP", Wide(temp.Root()).c_str());
  std::string folder = Take(ComputeWebViewDataDir());
  SetEnvironmentVariableW(L"TMP", had > 0 && had < MAX_PATH ? saved : nullptr);
  CloseHandle(lock);
  EXPECT_EQ(base + "_" + std::to_string(GetCurrentProcessId()), folder);
}

// ---------------------------------------------------------------------------------------------------
// Start-up and its failures, on the web view itself.

struct ViewCase {
  const char* fail;
  bool startOk;
  const char* error;
};

TEST(WebShellWinTest, StartFailuresReportTheirReason) {
  const ViewCase kCases[] = {
      {"export", false, "CreateWebViewEnvironmentWithOptionsInternal failed"},
      {"environment", true, "create environment failed"},
      {"controller", true, "CreateCoreWebView2Controller failed"},
      {"controllercall", true, "CreateCoreWebView2Controller failed"},  // refused at once: no completion
      {"corewebview", true, "get_CoreWebView2 failed"},
  };
  NUIWindow window;
  ASSERT_TRUE(window.Create("t", 320, 200, kWindowResizable | kWindowCustomFrame));
  for (const ViewCase& c : kCases) {
    StandInRuntime runtime("", c.fail);
    NWebView view;
    ReadyState ready;
    view.SetReadyCallback(OnReady, &ready);
    EXPECT_EQ(c.startOk, view.Start(window.GetHwnd(), runtime.folder.c_str(), nullptr)) << c.fail;
    if (c.startOk) {
      EXPECT_EQ(0, ready.calls) << "completions must not arrive inside the call";
      EXPECT_TRUE(StandInRuntime::PumpUntil([&] { return ready.calls > 0; })) << c.fail;
      EXPECT_FALSE(ready.ok);
    }
    EXPECT_EQ(c.error, Take(view.LastError())) << c.fail;
    EXPECT_FALSE(view.HasCoreWebView());
  }
  NWebView view;
  EXPECT_FALSE(view.Start(nullptr, nullptr, nullptr));
  EXPECT_EQ("null parent hwnd", Take(view.LastError()));
}

TEST(WebShellWinTest, NoRuntimeRegistered) {
  StandInRuntime runtime("", "", false);
  EXPECT_FALSE(NWebShell::RuntimePresent());
  NUIWindow window;
  ASSERT_TRUE(window.Create("t", 320, 200, kWindowCustomFrame));
  NWebShell shell;
  EXPECT_EQ("", Take(shell.RuntimeVersion()));
  // The engine stays loaded for the process once found, so this holds for a process of its own.
  if (!GetModuleHandleW(L"EmbeddedBrowserWebView.dll")) {
    EXPECT_FALSE(shell.Attach(&window));
    EXPECT_EQ("WebView2 runtime not installed", Take(shell.LastError()));
  }
  EXPECT_FALSE(shell.Attach(nullptr));
  EXPECT_EQ("null host window", Take(shell.LastError()));
}

// A per-user runtime known only by its version is looked for in the known folders, Local AppData first.
TEST(WebShellWinTest, RuntimeFoundByVersionInTheUsersFolder) {
  StandInRuntime turn("", "", false);  // holds the registration turn, registers nothing
  const wchar_t kKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  auto setVersion = [&](const wchar_t* pv) {
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(pv), DWORD((wcslen(pv) + 1) * 2));
    RegCloseKey(key);
  };
  // The engine library planted in two known folders; returns its path as UTF-8.
  std::vector<std::wstring> made;
  auto plant = [&](int csidl) {
    wchar_t base[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, 0, base);
    std::wstring path = base;
    for (const wchar_t* part :
         {L"\\Microsoft", L"\\EdgeWebView", L"\\Application", L"\\7.7.7.7", L"\\EBWebView", L"\\x64"}) {
      path += part;
      if (CreateDirectoryW(path.c_str(), nullptr)) made.push_back(path);
    }
    path += L"\\EmbeddedBrowserWebView.dll";
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, f);
    CloseHandle(f);
    made.push_back(path);
    char utf8[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
    return std::string(utf8);
  };
  plant(CSIDL_PROGRAM_FILESX86);
  std::string inLocal = plant(CSIDL_LOCAL_APPDATA);
  setVersion(L"7.7.7.7");
  NString found = StringNull();
  EXPECT_TRUE(FindWebView2Runtime(&found));
  EXPECT_EQ(inLocal, Take(found));
  EXPECT_TRUE(NWebView::RuntimeInstalled());
  EXPECT_EQ("7.7.7.7", Take(NWebView::InstalledRuntimeVersion()));
  // A version of 0.0.0.0 means "not installed" to both the search and the version query.
  setVersion(L"0.0.0.0");
  found = StringNull();
  EXPECT_FALSE(FindWebView2Runtime(&found));
  EXPECT_EQ("", Take(found));
  EXPECT_EQ("", Take(NWebView::InstalledRuntimeVersion()));
  RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    if (!DeleteFileW(it->c_str())) RemoveDirectoryW(it->c_str());
}

TEST(WebShellWinTest, CloseDuringStartEndsSilentlyAndRefusesClosures) {
  StandInRuntime runtime;
  EXPECT_TRUE(NWebShell::RuntimePresent());
  EXPECT_EQ("0.0.1.0", Take(NWebView::InstalledRuntimeVersion()));
  NUIWindow window;
  ASSERT_TRUE(window.Create("t", 320, 200, kWindowCustomFrame));
  NWebView view;
  ReadyState ready;
  view.SetReadyCallback(OnReady, &ready);
  ASSERT_TRUE(view.Start(window.GetHwnd(), runtime.folder.c_str(), nullptr));
  EXPECT_FALSE(view.Start(window.GetHwnd(), runtime.folder.c_str(), nullptr));  // already under way
  static int ran = 0;
  ran = 0;
  EXPECT_TRUE(view.PostToUiThread([](void*) { ++ran; }, nullptr));
  view.Close();
  EXPECT_EQ(1, ran);  // a closure posted just before close runs during close
  EXPECT_FALSE(view.PostToUiThread([](void*) { ++ran; }, nullptr));
  StandInRuntime::PumpUntil([] { return false; }, 300);
  EXPECT_EQ(0, ready.calls);
  EXPECT_EQ(1, ran);
}

// ---------------------------------------------------------------------------------------------------
// A shell attached to a window, with test methods.

struct TestOps : NWindowOps {
  std::vector<int> drags;
  int minimized = 0, closed = 0, readies = 0;
  bool BeginDrag(i32 edge) override {
    drags.push_back(edge);
    return true;
  }
  bool Minimize() override { return ++minimized; }
  bool ToggleMaximize() override { return true; }
  bool Close() override { return ++closed; }
  bool Ready() override { return ++readies; }
  bool HasNativeChrome() override { return false; }
};

NBridgeReply g_later, g_kept;

void Echo(const char* args, NBridgeReply* reply, void*) {
  reply->Result(args);
  reply->Result("\"second answer is ignored\"");
  reply->Release();
}

void Later(const char*, NBridgeReply* reply, void*) {
  g_later = *reply;  // answered later, from another thread
  reply->Release();
}

void Drop(const char*, NBridgeReply* reply, void*) { reply->Release(); }

void Keep(const char*, NBridgeReply* reply, void*) {
  g_kept = *reply;  // kept, then given up on another thread without an answer
  reply->Release();
}

void BadJson(const char*, NBridgeReply* reply, void*) {
  reply->Result("{\"cut\":\"\xE4\xB8");
  reply->Release();
}

struct ShellHost {
  StandInRuntime runtime;
  NUIWindow window;
  NWebShell shell;
  ReadyState ready;
  TestOps ops;
  std::string page;

  explicit ShellHost(const std::string& program, i32 windowFlags = 0) : runtime(program) {
    EXPECT_TRUE(window.Create("t", 480, 320, kWindowResizable | kWindowCustomFrame));
    shell.SetReadyCallback(OnReady, &ready);
    RegisterWindowMethods(&shell, &ops, windowFlags);
    shell.RegisterMethod("test.echo", Echo, nullptr);
    shell.RegisterMethod("test.later", Later, nullptr);
    shell.RegisterMethod("test.keep", Keep, nullptr);
    shell.RegisterMethod("test.drop", Drop, nullptr);
    shell.RegisterMethod("test.bad", BadJson, nullptr);
    EXPECT_TRUE(shell.Attach(&window));
    EXPECT_TRUE(StandInRuntime::PumpUntil([&] { return ready.calls > 0; }));
    EXPECT_TRUE(ready.ok);
    page = runtime.folder + "\\web\\index.html";
  }
  void LoadPage() {
    bool loaded = false;
    EXPECT_TRUE(LoadStartPage(&shell, ready.ok, &loaded, page.c_str(), nullptr));
    EXPECT_FALSE(LoadStartPage(&shell, ready.ok, &loaded, page.c_str(), nullptr));  // once only
  }
  bool WaitProgram() {
    return StandInRuntime::PumpUntil([&] { return !runtime.Texts("program-done").empty(); });
  }
};

// The registry by itself: no engine is needed, since the trusted shell reads requests before any page.
std::vector<std::string> g_calls;

TEST(WebShellWinTest, RegisteringANameAgainReplacesItsHandler) {
  NWebShell shell;
  auto first = [](const char*, NBridgeReply* r, void*) { g_calls.push_back("first"), r->Release(); };
  auto second = [](const char*, NBridgeReply* r, void* user) {
    g_calls.push_back(static_cast<const char*>(user)), r->Release();
  };
  shell.RegisterMethod("m", first, nullptr);
  shell.RegisterMethod("m", second, const_cast<char*>("second"));
  for (int i = 1; i < 256; ++i) shell.RegisterMethod(("n" + std::to_string(i)).c_str(), first, nullptr);
  shell.RegisterMethod("full", first, nullptr);  // the 257th name
  g_calls.clear();
  for (const char* m : {"m", "n255", "full"})
    shell.HandleWebMessage(("{\"t\":\"req\",\"id\":1,\"m\":\"" + std::string(m) + "\"}").c_str());
  EXPECT_EQ((std::vector<std::string>{"second", "first"}), g_calls);
}

TEST(WebShellWinTest, ReadyViewIsConfiguredWithThePageScript) {
  ShellHost host("");
  const StandInRuntime& rt = host.runtime;
  EXPECT_TRUE(rt.LogHas("setting", "IsWebMessageEnabled 1"));
  EXPECT_TRUE(rt.LogHas("setting", "AreDevToolsEnabled 0"));
  EXPECT_TRUE(rt.LogHas("setting", "AreDefaultContextMenusEnabled 0"));
  EXPECT_TRUE(rt.LogHas("docscript", BridgePageScript()));
  EXPECT_TRUE(rt.LogHas("bounds", "0 0 480 320"));
  EXPECT_TRUE(rt.LogHas("visible", "1"));
  std::vector<std::string> created = rt.Texts("create");
  ASSERT_EQ(1u, created.size());
  EXPECT_EQ(0u, created[0].find("1 0 "));  // the export always gets 1 and 0 first
  EXPECT_NE(std::string::npos, created[0].find("NimbusWebView_" + ProgramStem()));
  int w = 0, h = 0;
  SetWindowPos(static_cast<HWND>(host.window.GetHwnd()), nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER);
  SyncWebViewBounds(&host.window, &host.shell, &w, &h);
  EXPECT_EQ(600, w);
  EXPECT_TRUE(rt.LogHas("bounds", "0 0 600 400"));
  // A missing page shows the built-in document.
  bool loaded = false;
  EXPECT_TRUE(LoadStartPage(&host.shell, true, &loaded, "", nullptr));
  EXPECT_TRUE(rt.LogHas("navigateToString",
                        "<body style='font:14px sans-serif;padding:40px'>web/index.html not found</body>"));
}

TEST(WebShellWinTest, RequestsRepliesErrorsAndEventsEndToEnd) {
  ShellHost host(
      "post {\"t\":\"req\",\"id\":1,\"m\":\"test.echo\",\"a\":{\"x\":\"}{\\\"\"}}\n"
      "post {\"t\":\"req\",\"id\":2,\"m\":\"no.such\",\"a\":{}}\n"
      "post {\"t\":\"req\",\"id\":3,\"m\":\"test.later\"}\n"
      "post {\"t\":\"req\",\"id\":8,\"m\":\"test.keep\"}\n"
      "post {\"t\":\"req\",\"id\":4,\"m\":\"test.drop\",\"a\":[1]}\n"
      "post {\"t\":\"req\",\"id\":5,\"m\":\"test.bad\"}\n"
      "postjson {\"t\":\"req\",\"id\":6,\"m\":\"test.echo\"}\n"
      "post {\"t\":\"req\",\"id\":99999999999999999999,\"m\":\"test.echo\"}\n"
      "post {\"t\":\"req\",\"id\":\"7\",\"m\":\"test.echo\"}\n"
      "post not json at all\n");
  host.LoadPage();
  ASSERT_TRUE(host.WaitProgram());
  // The page's navigation to the program's own start page kept the bridge open.
  EXPECT_TRUE(host.shell.IsTrusted());
  // The late answer comes from another thread, with a message that needs escaping, then an event.
  std::thread worker([&] {
    g_later.Error("ELATE", "quote \" backslash \\ control \x01");
    g_later.Result("1");
    g_later.Release();
    g_kept.Release();  // the last reference, never answered
    host.shell.EmitEvent("scan.progress", "{\"percent\":50}");
  });
  worker.join();
  std::vector<std::string> want = {
      Recv("{\"t\":\"res\",\"id\":1,\"r\":{\"x\":\"}{\\\"\"}}"),
      Recv("{\"t\":\"err\",\"id\":2,\"c\":\"ENOMETHOD\",\"e\":\"no such method\"}"),
      Recv("{\"t\":\"err\",\"id\":4,\"c\":\"EDROPPED\",\"e\":\"handler dropped the reply\"}"),
      Recv("{\"t\":\"err\",\"id\":5,\"c\":\"EBADREPLY\",\"e\":\"handler reply is not valid JSON\"}"),
      Recv("{\"t\":\"err\",\"id\":3,\"c\":\"ELATE\",\"e\":\"quote \\\" backslash \\\\ control \\u0001\"}"),
      Recv("{\"t\":\"err\",\"id\":8,\"c\":\"EDROPPED\",\"e\":\"handler dropped the reply\"}"),
      Recv("{\"t\":\"evt\",\"n\":\"scan.progress\",\"d\":{\"percent\":50}}"),
  };
  ASSERT_TRUE(StandInRuntime::PumpUntil([&] { return host.runtime.Texts("execute").size() >= want.size(); }));
  EXPECT_EQ(want, host.runtime.Texts("execute"));
  // The exact script for a reply is the documented wrapper.
  EXPECT_EQ("window.__nimbusRecv(JSON.parse(\"{\\\"t\\\":\\\"res\\\",\\\"id\\\":1,\\\"r\\\":{\\\"x\\\":\\\"}{\\\\\\\"\\\"}}\"))",
            host.runtime.Texts("execute")[0]);
  host.shell.Close();
  host.shell.EmitEvent("late", "1");  // closed: nothing runs, nothing blocks
  StandInRuntime::PumpUntil([] { return false; }, 100);
  EXPECT_EQ(want.size(), host.runtime.Texts("execute").size());
}

TEST(WebShellWinTest, OnlyTheOwnStartPageReachesTheBridge) {
  ShellHost host(
      "post {\"t\":\"req\",\"id\":1,\"m\":\"test.echo\",\"a\":{\"n\":1}}\n"
      "waitfor execute window\n"
      "navigate file:///C:/Users/me/Downloads/dropped.html\n"
      "post {\"t\":\"req\",\"id\":1,\"m\":\"test.echo\",\"a\":{\"n\":2}}\n"
      "navigate http://localhost:8080/\n"
      "post {\"t\":\"req\",\"id\":1,\"m\":\"test.echo\",\"a\":{\"n\":3}}\n");
  host.LoadPage();
  ASSERT_TRUE(host.WaitProgram());
  std::vector<std::string> executed = host.runtime.Texts("execute");
  ASSERT_EQ(1u, executed.size());
  EXPECT_NE(std::string::npos, executed[0].find("\\\"n\\\":1"));
  EXPECT_FALSE(host.shell.IsTrusted());
  // A navigation the hook cancels leaves the trust as it was.
  host.shell.SetNavigationHook([](const char*, void*) { return true; }, nullptr);
  host.shell.Navigate(("file:///" + host.page).c_str());
  StandInRuntime::PumpUntil([&] { return !host.runtime.Texts("cancelled").empty(); });
  EXPECT_TRUE(host.runtime.LogHas("cancelled", "file:///" + host.page));
  EXPECT_TRUE(host.shell.IsTrusted());  // set by the program's own Navigate, unchanged by the cancel
}

TEST(WebShellWinTest, WindowCommands) {
  ShellHost host(
      "post {\"t\":\"req\",\"id\":1,\"m\":\"win.resize\",\"a\":{\"edge\":\"tl\"}}\n"
      "post {\"t\":\"req\",\"id\":2,\"m\":\"win.resize\",\"a\":{\"edge\": \"l\"}}\n"
      "post {\"t\":\"req\",\"id\":3,\"m\":\"win.chrome\"}\n"
      "post {\"t\":\"req\",\"id\":4,\"m\":\"win.max\"}\n"
      "post {\"t\":\"req\",\"id\":5,\"m\":\"win.drag\"}\n"
      "post {\"t\":\"req\",\"id\":6,\"m\":\"win.close\"}\n",
      kWindowMethodsNoMax | kWindowMethodsNoReady);
  host.LoadPage();
  ASSERT_TRUE(host.WaitProgram());
  std::vector<std::string> want = {
      Recv("{\"t\":\"res\",\"id\":1,\"r\":true}"),
      Recv("{\"t\":\"err\",\"id\":2,\"c\":\"EBADEDGE\",\"e\":\"unknown edge\"}"),
      Recv("{\"t\":\"res\",\"id\":3,\"r\":{\"native\":false}}"),
      Recv("{\"t\":\"err\",\"id\":4,\"c\":\"ENOMETHOD\",\"e\":\"no such method\"}"),
      Recv("{\"t\":\"res\",\"id\":5,\"r\":true}"),
      Recv("{\"t\":\"res\",\"id\":6,\"r\":true}"),
  };
  EXPECT_EQ(want, host.runtime.Texts("execute"));
  EXPECT_EQ((std::vector<int>{5, 0}), host.ops.drags);
  EXPECT_EQ(1, host.ops.closed);
}

TEST(WebShellWinTest, ScriptsFromOtherThreadsWakeTheUiThreadOnce) {
  ShellHost host("");
  static int wakeups = 0;
  wakeups = 0;
  auto hook = [](const void* m, void*) {
    if (static_cast<const MSG*>(m)->message == 0x8057) ++wakeups;
  };
  std::thread worker([&] {
    for (int i = 0; i < 10; ++i) host.shell.PostScript(("s" + std::to_string(i)).c_str());
  });
  worker.join();
  host.shell.PostScript("ui");  // the UI thread's own script runs after the queued ones
  PumpMessages(hook, nullptr);
  std::vector<std::string> want;
  for (int i = 0; i < 10; ++i) want.push_back("s" + std::to_string(i));
  want.push_back("ui");
  EXPECT_EQ(want, host.runtime.Texts("execute"));
  EXPECT_EQ(1, wakeups);  // the wake-up found the queue already flushed
  // A full queue: 4097 scripts while the UI thread is busy; the last is dropped (and logged).
  std::thread flood([&] {
    for (int i = 0; i < 4097; ++i) host.shell.PostScript(i == 4096 ? "lost" : "q");
  });
  flood.join();
  wakeups = 0;
  PumpMessages(hook, nullptr);
  EXPECT_EQ(1, wakeups);
  std::vector<std::string> all = host.runtime.Texts("execute");
  EXPECT_EQ(11u + 4096u, all.size());
  EXPECT_EQ("q", all.back());
}

i32 ScriptedUpdate(NUpdaterClient* client, const char* url, NString* body) {
  StringAssignCStr(body, strstr(url, "version=1.0.0") ? "{\"version\":\"1.2.0\",\"notes\":\"n\"}" : "{}");
  return client->requestTimeoutMs == 4500 && client->bodyLimit == 65536 ? 200 : 500;
}

// Static: the check's detached thread may still hold it when the case ends.
const NUpdaterClientOps kScriptedUpdateOps = {ScriptedUpdate, nullptr, nullptr};

TEST(WebShellWinTest, CheckUpdateFromOverrideAndFromTheService) {
  // An override in the roaming folder under the page's data folder answers at once. The folder's name is
  // the test's own: the roaming folder is shared by every process of the machine.
  const std::string dataDir = UniqueName("NimbusTestOverride");
  NString roaming = AppDataDir();
  std::string dir = std::string(StringData(&roaming)) + dataDir;
  StringRelease(&roaming);
  CreateDirectoryA(dir.c_str(), nullptr);
  std::string file = dir + "\\update_override.json";
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fputs("{\"version\":\"9.9.9\"}", f);
  fclose(f);
  ShellHost host(
      "post {\"t\":\"req\",\"id\":1,\"m\":\"app.checkUpdate\",\"a\":{\"app\":\"tidy\",\"dataDir\":\"" + dataDir + "\","
      "\"version\":\"1.0.0\"}}\n"
      "post {\"t\":\"req\",\"id\":2,\"m\":\"app.checkUpdate\",\"a\":{\"app\":\"tidy\",\"version\":\"1.0.0\"}}\n");
  // The shell's check with a scripted GET in place of the network.
  host.shell.RegisterMethod("app.checkUpdate", HandleCheckUpdate,
                            const_cast<NUpdaterClientOps*>(&kScriptedUpdateOps));
  host.LoadPage();
  ASSERT_TRUE(host.WaitProgram());
  ASSERT_TRUE(StandInRuntime::PumpUntil([&] { return host.runtime.Texts("execute").size() >= 2; }));
  std::vector<std::string> executed = host.runtime.Texts("execute");
  EXPECT_NE(std::string::npos, executed[0].find("\\\"id\\\":1,"));
  EXPECT_NE(std::string::npos, executed[0].find("\\\"latestVersion\\\":\\\"9.9.9\\\""));
  EXPECT_NE(std::string::npos, executed[1].find("\\\"id\\\":2,"));
  EXPECT_NE(std::string::npos, executed[1].find("\\\"checkedOk\\\":true,\\\"hasUpdate\\\":true"));
  EXPECT_NE(std::string::npos, executed[1].find("\\\"notes\\\":\\\"n\\\""));
  DeleteFileA(file.c_str());
  RemoveDirectoryA(dir.c_str());
}

TEST(WebShellWinTest, CaptureWritesAPng) {
  ShellHost host("");
  std::string path = host.runtime.folder + "\\shot.png";
  volatile bool done = false;
  CaptureScreenshot(&host.shell, path.c_str(), &done);
  ASSERT_TRUE(StandInRuntime::PumpUntil([&] { return done; }));
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  unsigned char head[24] = {};
  size_t n = fread(head, 1, sizeof head, f);
  fclose(f);
  ASSERT_EQ(24u, n);
  EXPECT_EQ(0, memcmp(head, "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16));
  EXPECT_EQ(480u, (unsigned(head[16]) << 24) | (unsigned(head[17]) << 16) | (unsigned(head[18]) << 8) | head[19]);
  volatile bool none = false;
  CaptureScreenshot(&host.shell, "", &none);  // cannot start: reported at once
  EXPECT_TRUE(none);
}

}  // namespace
