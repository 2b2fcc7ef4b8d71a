// ZPTidy.exe itself under the stand-in engine: the page program calls every registered bridge method and
// the answers are read from the engine's log; also the exit codes, the single instance, screenshot mode
// and the shutdown while a task still runs.
// test-option: serial timeout:400 link:zptidy_update_probe
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

#include "CleanTestEnv.h"
#include "Quarantine.h"
#include "SelfTestSandbox.h"
#include "ChildOutputWin.h"
#include "CjkText.h"
#include "ExplorerWindowsWin.h"
#include "LoopbackWin.h"
#include "NginxWin.h"
#include "ProbeProcess.h"
#include "StandInRuntime.h"
#include "StartProcessWin.h"
#include "TempTree.h"
#include "TestServerCertsWin.h"
#include "UnixServiceWin.h"
#include "UngatedActs.h"
#include "UserTrustedRootWin.h"

namespace {

bool HasText(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(size_t(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}

std::string BuiltApp() { return TestBinaryDir() + "..\\..\\Apps\\ZPTidy\\"; }

// A folder laid out as the program is shipped: the executable, web\index.html and portable.flag (so the
// data folder is this folder, not the user's).
// `built` names another build of the program below the app's build folder.
struct AppFolder {
  TempTree tree;
  std::string exe;
  explicit AppFolder(const std::string& built = "ZPTidy.exe") {
    exe = tree.Path(built.substr(built.rfind('\\') + 1));
    CopyFileW(Wide(BuiltApp() + built).c_str(), Wide(exe).c_str(), FALSE);
    tree.MakeDir("web");
    CopyFileW(Wide(BuiltApp() + "web\\index.html").c_str(), Wide(tree.Path("web/index.html")).c_str(), FALSE);
    tree.WriteFile("portable.flag", "");
  }
};

struct RunResult {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;
  std::string err;
};

// Runs the program to its end; tick(pid) is called about every 20 ms while it runs.
RunResult RunApp(const AppFolder& app, const std::string& args, const std::function<void(DWORD)>& tick = nullptr,
                 int timeoutMs = CaseLimitMs()) {
  RunResult r;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE errRead = nullptr, errWrite = nullptr;
  CreatePipe(&errRead, &errWrite, &sa, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = errWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi = {};
  std::wstring command = L"\"" + Wide(app.exe) + L"\" " + Wide(args);
  std::vector<wchar_t> buffer(command.begin(), command.end());
  buffer.push_back(0);
  BOOL ok = StartProcessW(nullptr, buffer.data(), TRUE, 0, Wide(app.tree.Root()).c_str(), &si, &pi);
  CloseHandle(errWrite);
  if (ok) {
    r.started = true;
    DWORD end = GetTickCount() + DWORD(timeoutMs);
    while (WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
      ReadWaiting(errRead, &r.err);
      if (tick) tick(pi.dwProcessId);
      if (LONG(GetTickCount() - end) > 0) {
        r.timedOut = true;
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, INFINITE);
        break;
      }
    }
    ReadWaiting(errRead, &r.err);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.exitCode = int(code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(errRead);
  return r;
}

// A dialog box (the folder picker, a message box) shown by the process.
HWND FindDialog(DWORD pid, const wchar_t* title = nullptr) {
  struct Search {
    DWORD pid;
    const wchar_t* title;
    HWND found;
  } search = {pid, title, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM p) -> BOOL {
        Search* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t cls[64] = {}, text[256] = {};
        GetClassNameW(hwnd, cls, 64);
        GetWindowTextW(hwnd, text, 256);
        if (owner == s->pid && IsWindowVisible(hwnd) && wcscmp(cls, L"#32770") == 0 &&
            (!s->title || wcscmp(text, s->title) == 0)) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The page-side text of a delivery script: window.__nimbusRecv(JSON.parse("...")).
bool DecodeDelivery(const std::string& script, std::string* message) {
  const std::string head = "window.__nimbusRecv(JSON.parse(\"", tail = "\"))";
  if (script.compare(0, head.size(), head) != 0 || script.size() < head.size() + tail.size()) return false;
  std::string body = script.substr(head.size(), script.size() - head.size() - tail.size());
  message->clear();
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      *message += body[i];
      continue;
    }
    char n = body[++i];
    if (n == 'n') *message += '\n';
    else if (n == 'r') *message += '\r';
    else if (n == 't') *message += '\t';
    else if (n == 'u') {
      *message += char(std::stoi(body.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else *message += n;
  }
  return true;
}

// Every message the page received, in order.
std::vector<std::string> PageMessages(const StandInRuntime& engine) {
  std::vector<std::string> out;
  for (const std::string& script : engine.Texts("execute")) {
    std::string message;
    if (DecodeDelivery(script, &message)) out.push_back(message);
  }
  return out;
}

// The waitfor text of the answer to request id in the engine's log, where backslashes are doubled.
std::string AnswerMarker(int id) { return "\\\\\"id\\\\\":" + std::to_string(id) + ","; }

std::string Request(int id, const std::string& method, const std::string& args) {
  return "post {\"t\":\"req\",\"id\":" + std::to_string(id) + ",\"m\":\"" + method + "\",\"a\":" + args + "}\n";
}

// One call of the table: the answer is a result ("r"), a result with varying parts ("v": see Matches) or
// an error ("e": code and text).
struct Row {
  const char* method;
  std::string args;
  char type;
  std::string want;   // result JSON, or "CODE|text"
  bool prefix;        // the answer only begins with want
};

// In a "v" pattern kNumber stands for one or more digits and kAny for any text; everything else is
// compared byte for byte, so key orders and stable fields are exact.
const char kNumber = '\x01';
const char kAny = '\x02';

bool Matches(const char* p, const char* s) {
  for (; *p; ++p, ++s) {
    if (*p == kAny) {
      for (const char* t = s;; ++t) {
        if (Matches(p + 1, t)) return true;
        if (!*t) return false;
      }
    }
    if (*p == kNumber) {
      for (const char* t = s; *t >= '0' && *t <= '9'; ++t) {
        if (Matches(p + 1, t + 1)) return true;
      }
      return false;
    }
    if (*p != *s) return false;
  }
  return *s == 0;
}

bool Matches(const std::string& pattern, const std::string& text) { return Matches(pattern.c_str(), text.c_str()); }

// A path as it appears inside a JSON string.
std::string JsonPath(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

std::string Expected(int id, const Row& row) {
  std::string n = std::to_string(id);
  if (row.type == 'v') return "{\"t\":\"res\",\"id\":" + n + ",\"r\":" + row.want + "}";
  if (row.type == 'r') return "{\"t\":\"res\",\"id\":" + n + ",\"r\":" + row.want + (row.prefix ? "" : "}");
  std::string w = row.want;
  size_t bar = w.find('|');
  return "{\"t\":\"err\",\"id\":" + n + ",\"c\":\"" + w.substr(0, bar) + "\",\"e\":\"" + w.substr(bar + 1) + "\"}";
}

// The lang.txt that app.setLang writes, put back after the test.
struct LangFileGuard {
  std::wstring path;
  std::string saved;
  bool existed = false;
  LangFileGuard() {
    wchar_t appData[MAX_PATH] = {};
    GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH);
    path = std::wstring(appData) + L"\\ZPTidy\\lang.txt";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    existed = true;
    char buffer[64];
    DWORD n = 0;
    if (ReadFile(h, buffer, sizeof buffer, &n, nullptr)) saved.assign(buffer, n);
    CloseHandle(h);
  }
  ~LangFileGuard() {
    if (!existed) {
      DeleteFileW(path.c_str());
      return;
    }
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    if (h != INVALID_HANDLE_VALUE) WriteFile(h, saved.data(), DWORD(saved.size()), &n, nullptr), CloseHandle(h);
  }
};

const char kProgressIdle[] = "{\"t\":\"evt\",\"n\":\"scan.progress\",\"d\":{\"phase\":1,\"percent\":0,\"files\":0,"
                             "\"bytes\":0,\"current\":\"\"}}";

// The build of the program that takes the system's and the user's folders from a test world
// (WorldWinProbe.cpp); the shipped program takes them from the system only.
const char kWorldProbe[] = "..\\..\\tests\\bin\\WorldWinProbe.exe";

// The cleaning world of the table: rule folders with files, a user Downloads folder with a file, and a
// quarantine run (sealed index and blobs) in the program's data folder. The world build of the program
// answers its folders from this tree (ZP_WORLD_BASE), so its rules expand into it, never into the
// machine's own folders.
struct CleanWorld {
  CleanTestEnv env;
  std::string logs, downloads, shaders, outside;
  ~CleanWorld() { SetEnvironmentVariableW(L"ZP_WORLD_BASE", nullptr); }
  explicit CleanWorld(const AppFolder& app) {
    SetEnvironmentVariableW(L"ZP_WORLD_BASE", Wide(env.Base()).c_str());
    logs = env.Roaming() + "\\Code\\logs";
    downloads = env.Profile() + "\\Downloads";
    shaders = env.Local() + "\\D3DSCache";
    outside = env.Base() + "\\outside.txt";
    CleanTestEnv::WriteFile(logs + "\\a.log", std::string(1000, 'a'));
    CleanTestEnv::WriteFile(logs + "\\b.log", std::string(3000, 'b'));
    CleanTestEnv::WriteFile(downloads + "\\keep.bin", "keep");
    // Enough files that the scan is still running when the UI loop sends its progress.
    for (int i = 0; i < 2000; ++i) CleanTestEnv::WriteFile(shaders + "\\s" + std::to_string(i) + ".bin", "s");
    // A run the program itself sealed, in the program's data folder (the app folder): one file goes back
    // into a rule's folder; the other was moved from a folder no rule names, and stays.
    CleanTestEnv::WriteFile(logs + "\\restored.log", "hello");
    CleanTestEnv::WriteFile(outside, "evil");
    SetSelfTestDataDirPath(app.tree.Root().c_str());
    EXPECT_TRUE(QuarantineFile("t1_000", (logs + "\\restored.log").c_str(), 5));
    EXPECT_TRUE(QuarantineFile("t1_000", outside.c_str(), 4));
    SetSelfTestDataDirPath(nullptr);
  }
};

std::string RuleJson(const std::string& id, const std::string& category, const std::string& display,
                     const std::string& tmpl, const std::string& resolved, const std::string& reason,
                     const std::string& impact, int risk) {
  return "{\"id\":\"" + id + "\",\"category\":\"" + category + "\",\"display\":\"" + display + "\",\"template\":\"" +
         tmpl + "\",\"resolved\":\"" + JsonPath(resolved) + "\",\"reason\":\"" + reason + "\",\"impact\":\"" + impact +
         "\",\"risk\":" + std::to_string(risk) + ",\"safe\":true,\"excluded\":false,\"why\":\"\"}";
}

// A scan group; bytes and sizeText depend on the file system's allocation and are only shapes.
std::string GroupJson(const std::string& id, const std::string& category, const std::string& display,
                      const std::string& path, const std::string& reason, const std::string& impact, int risk,
                      int recover, const std::string& files, const std::string& status) {
  bool none = files == "0";
  return "{\"id\":\"" + id + "\",\"category\":\"" + category + "\",\"display\":\"" + display + "\",\"path\":\"" +
         JsonPath(path) + "\",\"reason\":\"" + reason + "\",\"impact\":\"" + impact + "\",\"risk\":" +
         std::to_string(risk) + ",\"recover\":" + std::to_string(recover) + ",\"bytes\":" +
         (none ? std::string("0") : std::string(1, kNumber)) + ",\"files\":" + files + ",\"sizeText\":\"" +
         (none ? std::string("0 B") : std::string(1, kAny)) + "\",\"status\":\"" + status + "\",\"why\":\"\"}";
}

const char kLogsReason[] = "Run logs of VS Code extension hosts and windows.";
const char kLogsImpact[] = "Use is not affected; past logs are only needed when debugging extension errors.";
const char kDownloadsReason[] =
    "Files the user downloaded. The product does not judge whether they are still needed.";
const char kDownloadsImpact[] = "**Never clean automatically.** Only the space used is counted; please sort it out yourself.";

// Installed applications and toolbox: a leftover folder for the detail row and a small tree for the
// folder-tree row, in the table's private world; returns the folder-tree arguments.
std::string InventoryWorld(const CleanWorld& world) {
  CleanTestEnv::WriteFile(world.env.Roaming() + "\\Zephra Test App\\settings.ini", "abc");
  CleanTestEnv::WriteFile(world.env.Base() + "\\fx\\a.txt", "abc");
  return "{\"path\":\"" + JsonPath(world.env.Base() + "\\fx") + "\"}";
}

TEST(ZPTidyExeWinTest, EveryRegisteredMethodAnswersAsTheTableSays) {
  LangFileGuard lang;
  AppFolder app(kWorldProbe);
  CleanWorld world(app);
  ASSERT_TRUE(world.env.ok());
  const std::string N(1, kNumber), any(1, kAny);
  // Each later area adds the rows of its methods.
  const std::vector<Row> rows = {
      {"app.i18n", "{}", 'r', "{\"lang\":\"en\",\"eff\":\"en\",\"dict\":{\"Zephra系统优化\":\"Zephra Cleaner\"", true},
      {"app.setLang", "{\"lang\":\"en\"}", 'r', "{\"ok\":true}", false},
      {"app.setLang", "{\"lang\":\"\"}", 'e', "EBADLANG|missing lang", false},
      {"app.info", "{}", 'r',
       "{\"engine\":\"WebView2\",\"ver\":\"0.0.1.0\",\"app\":\"Zephra Cleaner \xC2\xB7 Windows\",\"appVer\":\"v1.0.19\","
       "\"siteUrl\":\"https://zptidy.zephra.app\",\"siteDisp\":\"zptidy.zephra.app\"}",
       false},
      {"sys.openURL", "{\"url\":\"ftp://example.com/\"}", 'e', "EBADSCHEME|only http(s)", false},
      {"sys.openURL", "{\"url\":\"HTTPS://example.com/\"}", 'e', "EBADSCHEME|only http(s)", false},
      {"zp.excludes", "{}", 'r', "{\"items\":[],\"count\":0}", false},
      {"zp.excludeAdd", "{\"value\":\"C:\\\\zp-test\\\\keep\"}", 'r',
       "{\"items\":[{\"value\":\"C:\\\\zp-test\\\\keep\",\"isRule\":false}],\"count\":1}", false},
      {"zp.excludeRemove", "{\"item\":\"C:\\\\zp-test\\\\keep\"}", 'r', "{\"items\":[],\"count\":0}", false},
      {"zp.copyText", "{\"text\":\"\"}", 'r', "{\"ok\":false}", false},
      {"zp.copyText", "{\"text\":\"Zephra\"}", 'r', "{\"ok\":true}", false},
      // Wine runs every process as an elevated administrator.
      {"zp.adminStatus", "{}", 'r', "{\"supported\":true,\"isAdmin\":true}", false},
      {"zp.trash", "{\"paths\":[]}", 'r', "{\"results\":[],\"ok\":0,\"fail\":0,\"freed\":0,\"freedText\":\"0 B\"}", false},
      {"zp.trash", "{\"paths\":[\"C:\\\\windows\\\\system32\"]}", 'r',
       "{\"results\":[{\"path\":\"C:\\\\windows\\\\system32\",\"ok\":false,\"bytes\":0,"
       "\"why\":\"Target is inside a protected system folder\"}],\"ok\":0,\"fail\":1,\"freed\":0,\"freedText\":\"0 B\"}",
       false},
      {"zp.reveal", "{\"paths\":[]}", 'r', "{\"ok\":false}", false},
      {"zp.reveal", "{\"paths\":[\"C:\\\\zp-no-such-folder\\\\x.txt\"]}", 'r', "{\"ok\":false}", false},
      {"zp.cancel", "{}", 'r', "true", false},
      // The quarantine totals count the run laid out by CleanWorld: two blobs, the index and its seal.
      {"zp.history", "{}", 'v',
       "{\"items\":[],\"count\":0,\"quarantineBytes\":" + N + ",\"quarantineFiles\":4,\"quarantineText\":\"" + any +
           "B\"}",
       false},
      {"zp.clearHistory", "{}", 'r', "true", false},
      {"win.drag", "{}", 'r', "true", false},
      {"win.min", "{}", 'r', "true", false},
      {"win.max", "{}", 'r', "true", false},
      {"win.max", "{}", 'r', "true", false},
      {"win.resize", "{\"edge\":\"br\"}", 'r', "true", false},
      {"win.resize", "{\"edge\":\"middle\"}", 'e', "EBADEDGE|unknown edge", false},
      {"win.ready", "{}", 'r', "true", false},
      {"win.chrome", "{}", 'r', "{\"native\":false}", false},
      // The shipped build asks the maker's service, which no test reaches: the check did not succeed. The
      // checks against a test server run in the probe build (TheProbeBuildChecksForUpdatesOverTls).
      {"app.checkUpdate", "{}", 'r', "{\"ok\":true,\"checkedOk\":false,\"hasUpdate\":false,", true},
      {"zp.noSuchMethod", "{}", 'e', "ENOMETHOD|no such method", false},
      // Cleaning: the rule list, a scan of the world, a clean of two ticked rules (the risk-2 one is
      // refused and counted), the quarantine run restored (the blob aimed outside every rule fails and
      // writes nothing) and purged.
      {"zp.rules", "{}", 'v',
       "{\"rules\":[" +
           RuleJson("windows.temp.user", "Windows", "User temp files (older than 24 h)", "%LOCALAPPDATA%\\\\Temp",
                    world.env.Local() + "\\Temp",
                    "Intermediate files of running programs; only temp files not modified for 24 hours are cleaned.",
                    "None. Files in use and files written within 24 hours are kept automatically.", 0) +
           any +
           RuleJson("app.vscode.logs", "Visual Studio Code", "VS Code logs", "%APPDATA%\\\\Code\\\\logs", world.logs,
                    kLogsReason, kLogsImpact, 0) +
           "," + any +
           RuleJson("user.documents", "User folders", "Personal documents folder", "%USERPROFILE%\\\\Documents",
                    world.env.Profile() + "\\Documents",
                    "The user's personal office documents, projects and archive folders.",
                    "**Never clean automatically.** Space used is counted for reference only.", 2) +
           "],\"count\":37}",
       false},
      {"zp.cleanScan", "{}", 'v',
       "{\"groups\":[" + any +
           GroupJson("windows.shader.d3d", "Windows", "DirectX shader cache", world.shaders,
                     "Compiled graphics shader cache of Direct3D.",
                     "Shaders are recompiled the first time you start a 3D game or graphics app.", 0, 0, "2000", "ok") +
           "," + any +
           GroupJson("app.vscode.logs", "Visual Studio Code", "VS Code logs", world.logs, kLogsReason, kLogsImpact, 0,
                     0, "2", "ok") +
           "," +
           // A rule folder that does not exist; its status word is not pinned here.
           GroupJson("app.discord.cache", "Discord", "Discord media and image cache", world.env.Roaming() +
                     "\\Discord\\Cache", any, any, 0, 0, "0", any) +
           "," + any +
           GroupJson("user.downloads", "User folders", "Downloads folder", world.downloads, kDownloadsReason,
                     kDownloadsImpact, 2, 3, "1", "ok") +
           "," + any + "],\"totalGreen\":" + N + ",\"totalYellow\":" + N + ",\"totalRed\":" + N +
           ",\"totalGreenText\":\"" + any + "\",\"totalYellowText\":\"" + any + "\",\"totalRedText\":\"" + any +
           "\",\"cancelled\":false}",
       false},
      {"zp.cleanExec", "{\"ids\":\"\"}", 'e', "ENOSEL|No cleanup rules selected", false},
      {"zp.cleanExec", "{}", 'e', "ENOSEL|No cleanup rules selected", false},
      {"zp.cleanExec", "{\"ids\":\"app.vscode.logs,user.downloads\"}", 'v',
       "{\"task\":\"t" + N + "_" + N + "_" + any + "\",\"candidate\":" + N + ",\"processed\":" + N + ",\"volumeFreed\":" + N +
           ",\"candidateText\":\"" + any + "\",\"processedText\":\"" + any + "\",\"volumeFreedText\":\"" + any +
           "\",\"ok\":2,\"quarantined\":0,\"failLocked\":0,\"failDenied\":0,\"failGone\":0,\"failChanged\":0,"
           "\"failOther\":1,\"cancelled\":false}",
       false},
      {"zp.restore", "{}", 'e', "ENOTASK|no task id", false},
      {"zp.restore", "{\"task\":\"t1_000\"}", 'r', "{\"ok\":1,\"fail\":1}", false},
      {"zp.restore", "{\"task\":\"..\"}", 'r', "{\"ok\":0,\"fail\":0}", false},
      {"zp.purgeQuarantine", "{\"days\":30}", 'r', "{\"ok\":true,\"removed\":0,\"failed\":0}", false},
      {"zp.purgeQuarantine", "{}", 'r', "{\"ok\":true,\"removed\":1,\"failed\":0}", false},
      // Tools, memory view, report export and the application's update check. Wine's ipconfig answers
      // /flushdns with 1; no transport reaches the update service in tests.
      {"zp.sysTool", "{}", 'r', "{\"ok\":false,\"error\":\"empty toolId\"}", false},
      {"zp.sysTool", "{\"tool\":\"disk_check\"}", 'r',
       "{\"ok\":false,\"disabled\":true,\"error\":\"unknown or disabled toolId\"}", false},
      {"zp.sysTool", "{\"tool\":\"NET_FLUSH\"}", 'r',
       "{\"ok\":false,\"tool\":\"net_flush\",\"message\":\"DNS flush command did not complete.\"}", false},
      {"zp.sysTool", "{\"tool\":\"mem_trim\"}", 'v',
       "{\"ok\":true,\"tool\":\"mem_trim\",\"trimmedProcesses\":" + N + ",\"freedBytes\":" + N +
           ",\"freedText\":\"" + any + "\",\"availAfterText\":\"" + any + "\",\"loadBefore\":" + N +
           ",\"loadAfter\":" + N + ",\"message\":\"Trimmed " + any + " processes, freed " + any + "\"}",
       false},
      {"zp.memOptimize", "{}", 'v',
       "{\"supported\":true,\"ok\":true,\"totalBytes\":" + N + ",\"totalText\":\"" + any + "\",\"availBytes\":" + N +
           ",\"availText\":\"" + any + "\",\"usedBytes\":" + N + ",\"usedText\":\"" + any + "\",\"usagePct\":" + N +
           ",\"trimmedCount\":0,\"freedBytes\":" + N + ",\"freedText\":\"" + any + "\",\"processes\":[" + any + "]}",
       false},
      {"zp.exportReport", "{\"title\":\"T<1>\",\"html\":\"x & y\"}", 'v',
       "{\"ok\":true,\"path\":\"" + JsonPath(world.env.Profile() + "\\Desktop\\") + "Zephra_System_Report_" + N + "_" +
           N + ".html\"}",
       false},
      {"zp.checkUpdate", "{}", 'r',
       "{\"ok\":true,\"checkedOk\":false,\"hasUpdate\":false,\"app\":\"zptidy\",\"version\":\"1.0.19\"", true},
      // System diagnostics: Wine's drive 0 answers no failure prediction or temperature and there is no
      // battery; the benchmark runs on the data folder (the app folder) and leaves nothing there; the
      // profile is shareable unless "full" is the string "true", and "text" puts it on the clipboard.
      {"zp.hwHealth", "{}", 'v',
       "{\"supported\":true,\"disks\":[{\"index\":0," + any +
           "\"smartSupported\":false,\"smartHealthy\":true,\"healthText\":\"Healthy (S.M.A.R.T. OK)\",\"tempC\":-1,"
           "\"warnTempC\":0,\"critTempC\":0}" + any + "],\"diskCount\":" + N + ",\"gpus\":[{\"name\":\"" + any +
           "],\"gpuCount\":" + N + ",\"battery\":{\"present\":false,\"acOnline\":" + any +
           ",\"statusText\":\"Desktop AC Power (No battery detected)\"},\"memory\":{\"totalBytes\":" + N + any +
           "},\"cpu\":{\"name\":\"" + any + "\",\"logicalCores\":" + N + ",\"mhz\":" + N + ",\"uptimeText\":\"" + N +
           " " + any + "m\"}}",
       false},
      {"zp.benchmark", "{}", 'v',
       "{\"ok\":true,\"totalScore\":" + N + ",\"cpuScore\":" + N + ",\"memScore\":" + N + ",\"diskScore\":" + N +
           ",\"cores\":" + N + ",\"memBandwidthText\":\"" + N + "." + N + " GB/s\",\"diskSpeedText\":\"Read " + any +
           " MB/s\",\"tier\":\"" + any + "\"}",
       false},
      {"zp.sysProfile", "{\"full\":true}", 'v',
       "{\"hardware\":{\"arch\":" + any + "\"os\":{" + any + "\"hostname\":\"h:" + any +
           "\"meta\":{\"schema\":\"nimbus.sysprofile/1\",\"collected_at\":" + N + ",\"cost_ms\":" + N +
           ",\"privacy\":\"shareable\",\"sections\":466943}}",
       false},
      {"zp.sysProfile", "{\"full\":\"true\",\"text\":\"true\"}", 'v',
       "{\"copied\":true,\"text\":\"hardware.arch" + any + "meta.privacy" + any + "full" + any + "\"}", false},
      // Storage analysis, duplicates and the system-drive cleanup, on small trees beside the cleaning world.
      {"zp.overview", "{}", 'v',
       "{\"state\":\"" + any + "\",\"headline\":\"" + any + "\",\"systemRoot\":\"C:\\\\\",\"known\":true,\"free\":" + N +
           ",\"total\":" + N + ",\"freeText\":\"" + any + "\",\"totalText\":\"" + any + "\",\"freePercent\":" + N +
           ",\"ruleCount\":37}",
       false},
      {"zp.volumes", "{}", 'v', "{\"volumes\":[" + any + "\"system\":true}" + any + "],\"systemRoot\":\"C:\\\\\"}", false},
      {"zp.spaceScan",
       [&] {
         CleanTestEnv::WriteFile(world.env.Base() + "\\storage\\a\\x.txt", "12345");
         CleanTestEnv::WriteFile(world.env.Base() + "\\storage\\b.mp4", "1234567");
         return "{\"root\":\"" + JsonPath(world.env.Base() + "\\storage") + "\",\"min\":1}";
       }(),
       'v',
       "{\"root\":\"" + JsonPath(world.env.Base() + "\\storage") + "\",\"ok\":true,\"cancelled\":false,\"dirs\":[{\"name\":\"a\","
           "\"path\":\"" + JsonPath(world.env.Base() + "\\storage\\a") + "\",\"bytes\":5,\"sizeText\":\"5 B\"}],\"files\":[{\"path\":\"" +
           JsonPath(world.env.Base() + "\\storage\\b.mp4") + "\",\"bytes\":7,\"mtime\":" + N + ",\"sizeText\":\"7 B\"},{\"path\":\"" +
           JsonPath(world.env.Base() + "\\storage\\a\\x.txt") + "\",\"bytes\":5,\"mtime\":" + N +
           ",\"sizeText\":\"5 B\"}],\"categories\":[{\"id\":\"video\",\"name\":\"Video & Media\",\"label\":\"Video & Media\","
           "\"bytes\":7,\"sizeText\":\"7 B\",\"files\":1,\"pct\":58}," + any +
           "],\"stats\":{\"files\":2,\"dirs\":1,\"bytes\":12,\"denied\":0,\"reparse\":0,\"cloud\":0}}",
       false},
      {"zp.duplicateScan",
       [&] {
         CleanTestEnv::WriteFile(world.env.Base() + "\\dupes\\one.bin", "same bytes", 1000);
         CleanTestEnv::WriteFile(world.env.Base() + "\\dupes\\two.bin", "same bytes", 2000);
         return "{\"root\":\"" + JsonPath(world.env.Base() + "\\dupes") + "\",\"min\":1}";
       }(),
       'v',
       "{\"root\":\"" + JsonPath(world.env.Base() + "\\dupes") + "\",\"ok\":true,\"cancelled\":false,\"groups\":[{\"hash\":\"" + any +
           "\",\"sha256\":\"" + any + "\",\"size\":10,\"sizeText\":\"10 B\",\"wasted\":10,\"wastedText\":\"10 B\",\"count\":2,"
           "\"files\":[{\"path\":\"" + JsonPath(world.env.Base() + "\\dupes\\one.bin") + "\",\"name\":\"one.bin\",\"mtime\":1000},"
           "{\"path\":\"" + JsonPath(world.env.Base() + "\\dupes\\two.bin") + "\",\"name\":\"two.bin\",\"mtime\":2000}]}],"
           "\"groupCount\":1,\"duplicateFiles\":1,\"wastedBytes\":10,\"wastedText\":\"10 B\",\"truncated\":false}",
       false},
      {"zp.devPurge",
       [&] {
         CleanTestEnv::WriteFile(world.env.Base() + "\\dev\\web\\node_modules\\m.js", "abc", 3000);
         return "{\"roots\":\"" + JsonPath(world.env.Base() + "\\dev") + "\"}";
       }(),
       'v',
       "{\"items\":[{\"path\":\"" + JsonPath(world.env.Base() + "\\dev\\web\\node_modules") +
           "\",\"name\":\"node_modules\",\"size\":3,\"sizeText\":\"3 B\",\"files\":1,\"mtime\":" + N +
           "}],\"count\":1,\"total\":3,\"totalText\":\"3 B\",\"note\":\"Only build-output folders matched by name are found, "
           "and never entered. Sources and settings are not among them: delete them and a rebuild brings them back.\","
           "\"truncated\":false}",
       false},
      {"zp.installers", "{}", 'r',
       "{\"items\":[],\"count\":0,\"total\":0,\"totalText\":\"0 B\",\"note\":\"Installers and disk images over 1 MB in "
       "Downloads and on the Desktop (msi/msix/appxbundle/dmg/pkg/iso). Ordinary archives and portable programs are not "
       "touched; ticked items are moved to the Recycle Bin.\"}",
       false},
      {"zp.cdriveScan", "{}", 'v',
       "{\"supported\":true,\"cancelled\":false,\"volume\":{\"root\":\"C:\\\\\"," + any + "},\"safeBytes\":" + N + "," + any +
           ",\"count\":13,\"items\":[{\"id\":\"cdrive.temp_all\",\"sectionId\":\"temp_dump\",\"sectionTitle\":\"Safe caches "
           "and logs on C:\",\"title\":\"Expired temp files on C: (Temp, older than 24 h)\"," + any +
           "{\"id\":\"cdrive.user_folders\"," + any + "}]}",
       false},
      {"zp.cdriveClean", "{\"ids\":[\"cdrive.hiberfil\"]}", 'v',
       "{\"task\":\"cdrive_" + N + "_" + N + "_" + any + "\",\"candidate\":0,\"processed\":0,\"volumeFreed\":" + N +
           ",\"candidateText\":\"0 B\",\"processedText\":\"0 B\",\"volumeFreedText\":\"" + any +
           "\",\"ok\":0,\"quarantined\":0,\"failLocked\":0,\"failDenied\":0,\"failGone\":0,\"failChanged\":0,"
           "\"failOther\":1,\"cancelled\":false}",
       false},
      // Installed applications, startup items and tweaks, toolbox (the machine's own registry: shapes only)
      {"zp.apps", "{}", 'v',
       "{\"apps\":[" + any + "],\"count\":" + N + ",\"note\":\"Source: Uninstall registry keys (Store/MSIX apps "
       "excluded). Click an item to measure its install folder and check for leftovers.\"}",
       false},
      {"zp.appDetail", "{\"key\":\"\",\"name\":\"Zephra Test App\",\"publisher\":\"\",\"path\":\"\"}", 'v',
       "{\"ok\":true,\"key\":\"\",\"name\":\"Zephra Test App\",\"publisher\":\"\",\"version\":\"\",\"path\":\"\","
       "\"hasUninstall\":false,\"systemComponent\":false,\"size\":0,\"sizeText\":\"not recorded\",\"running\":false,"
       "\"leftovers\":[{\"path\":\"" + JsonPath(world.env.Roaming() + "\\Zephra Test App") + "\",\"what\":\"AppData\\\\Roaming "
       "config & data\",\"size\":" + N + ",\"sizeText\":\"" + any + "\"}],\"leftoverCount\":1,\"leftoverBytes\":" + N +
           ",\"leftoverText\":\"" + any + "\",\"note\":\"Associated data folders matched by app name and publisher "
           "under AppData / ProgramData. After uninstalling the app, you can move leftovers to the Recycle Bin.\"}",
       false},
      {"zp.appUninstall", "{\"key\":\"\"}", 'r', "{\"ok\":false,\"error\":\"Missing application key\"}", false},
      {"zp.appUninstall", "{\"key\":\"zp-no-such-app\"}", 'r',
       "{\"ok\":false,\"error\":\"Application registry entry not found\"}", false},
      {"zp.startup", "{}", 'v',
       "{\"items\":[" + any + "],\"count\":" + N + ",\"note\":\"Source: Windows startup items (Run / Startup folder) "
       "using native Task Manager StartupApproved toggles.\"}",
       false},
      {"zp.startupToggle", "{\"name\":\"\"}", 'r', "{\"ok\":false,\"error\":\"Startup item name is empty\"}", false},
      {"zp.startupToggle", "{\"name\":\"x\",\"location\":\"y\",\"source\":1}", 'r',
       "{\"ok\":false,\"error\":\"RunOnce items cannot be toggled\"}", false},
      {"zp.startupToggle", "{\"name\":\"x\",\"location\":\"y\",\"source\":5}", 'r',
       "{\"ok\":false,\"disabled\":true,\"error\":\"Only standard startup entries support reversible enable/disable "
       "toggles\"}",
       false},
      {"zp.tweaks", "{}", 'v',
       "{\"supported\":true,\"items\":[{\"id\":\"win11_classic_menu\",\"category\":\"Explorer & Desktop\",\"title\":"
       "\"Restore the classic full context menu (Windows 11)\"," + any + "],\"count\":7,\"enabledCount\":" + N + "}",
       false},
      {"zp.tweakApply", "{\"id\":\"\"}", 'r', "{\"ok\":false,\"error\":\"empty id\"}", false},
      {"zp.tweakApply", "{\"id\":\"zp_no_such_tweak\",\"enable\":\"true\"}", 'r',
       "{\"ok\":false,\"error\":\"Failed to write system tweak settings\"}", false},
      {"zp.tweakApply", "{\"id\":\"sandbox_test\",\"enable\":\"true\"}", 'r',
       "{\"ok\":true,\"id\":\"sandbox_test\",\"enabled\":true}", false},
      // The JSON literal true is not read as the flag: the sandbox key is switched off (and removed).
      {"zp.tweakApply", "{\"id\":\"sandbox_test\",\"enable\":true}", 'r',
       "{\"ok\":true,\"id\":\"sandbox_test\",\"enabled\":false}", false},
      {"zp.fileLockers", "{\"path\":\"\"}", 'r',
       "{\"supported\":true,\"ok\":false,\"error\":\"Please enter or select an existing file or folder path\","
       "\"items\":[],\"count\":0}",
       false},
      {"zp.fileLockers", "{\"path\":\"" + JsonPath(world.env.Base()) + "\"}", 'v',
       "{\"supported\":true,\"ok\":true,\"path\":\"" + JsonPath(world.env.Base()) + "\",\"isDir\":true,\"count\":" + N +
           ",\"items\":[" + any + "]}",
       false},
      {"zp.netConnections", "{}", 'v',
       "{\"supported\":true,\"count\":" + N + ",\"listenCount\":" + N + ",\"estabCount\":" + N + ",\"udpCount\":" + N +
           ",\"items\":[" + any + "]}",
       false},
      {"zp.deadLinks", "{}", 'v',
       "{\"supported\":true,\"linkCount\":" + N + ",\"emptyCount\":0,\"links\":[" + any + "],\"emptyDirs\":[]}", false},
      {"zp.folderTree", InventoryWorld(world), 'r',
       "{\"supported\":true,\"root\":\"" + JsonPath(world.env.Base() + "\\fx") + "\",\"parent\":\"" +
           JsonPath(world.env.Base() + "\\") + "\",\"totalBytes\":3,\"totalText\":\"3 B\",\"items\":[{\"name\":\"a.txt\","
           "\"path\":\"" + JsonPath(world.env.Base() + "\\fx\\a.txt") + "\",\"isDir\":false,\"isJunction\":false,"
           "\"junctionTarget\":\"\",\"sizeBytes\":3,\"sizeText\":\"3 B\",\"fileCount\":1,\"pct\":100}]}",
       false},
  };
  const int kPick = 100, kPickAgain = 101, kClose = 102, kScanAgain = 103;
  std::string program;
  for (size_t i = 0; i < rows.size(); ++i) {
    int id = int(i) + 1;
    program += Request(id, rows[i].method, rows[i].args);
    // A second scan while the first runs is refused with the scan text.
    if (strcmp(rows[i].method, "zp.cleanScan") == 0) program += Request(kScanAgain, "zp.cleanScan", "{}");
    program += "waitforlong " + AnswerMarker(id) + "\n";
  }
  // Two tasks back to back: the second is refused while the first (the folder picker) is pending.
  program += Request(kPick, "zp.pickFolder", "{\"title\":\"Pick\"}");
  program += Request(kPickAgain, "zp.pickFolder", "{}");
  program += "waitforlong " + AnswerMarker(kPick) + "\n";
  program += Request(kClose, "win.close", "{}");

  StandInRuntime engine(program);
  bool cancelled = false;
  RunResult run = RunApp(app, "--lang en", [&](DWORD pid) {
    // The picker is cancelled once its task has reported progress at least once.
    if (cancelled) return;
    HWND dialog = FindDialog(pid);
    if (!dialog) return;
    bool progressed = false;
    for (const std::string& m : PageMessages(engine)) progressed = progressed || m == kProgressIdle;
    if (!progressed) return;
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    cancelled = true;
  });
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(0, run.exitCode) << run.err;
  // The exported report was shown in Explorer, which would outlive the test.
  EndExplorersShowing(world.env.Profile() + "\\Desktop\\");

  std::map<int, std::string> answers;
  int progressEvents = 0;
  // The scan's progress events: those after the answer before the scan and before the scan's answer.
  const int scanId = int(std::find_if(rows.begin(), rows.end(), [](const Row& r) {
                           return strcmp(r.method, "zp.cleanScan") == 0;
                         }) - rows.begin()) + 1;
  std::vector<std::string> scanEvents;
  for (const std::string& m : PageMessages(engine)) {
    if (m == kProgressIdle) ++progressEvents;
    size_t at = m.find("\"id\":");
    if (at != std::string::npos) {
      answers[std::stoi(m.substr(at + 5))] = m;
      continue;
    }
    EXPECT_FALSE(HasCjk(m)) << m;  // events speak the language set too
    if (answers.count(scanId - 1) && !answers.count(scanId)) scanEvents.push_back(m);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    int id = int(i) + 1;
    std::string want = Expected(id, rows[i]);
    const std::string& got = answers[id];
    if (rows[i].type == 'v') {
      EXPECT_TRUE(Matches(want, got)) << rows[i].method << "\n" << got;
    } else if (rows[i].prefix) {
      EXPECT_EQ(want, got.substr(0, want.size())) << rows[i].method;
    } else {
      EXPECT_EQ(want, got) << rows[i].method << " " << rows[i].args;
    }
    // With English set no answer holds Chinese, whatever the table pins; the dictionary that app.i18n
    // hands the page is keyed by the Chinese texts.
    if (strcmp(rows[i].method, "app.i18n") != 0) {
      EXPECT_FALSE(HasCjk(got)) << rows[i].method << "\n" << got;
    }
  }
  EXPECT_EQ("{\"t\":\"err\",\"id\":103,\"c\":\"EBUSY\",\"e\":\"Another scan is already in progress\"}",
            answers[kScanAgain]);
  EXPECT_FALSE(scanEvents.empty());
  for (const std::string& e : scanEvents) {
    EXPECT_TRUE(Matches("{\"t\":\"evt\",\"n\":\"scan.progress\",\"d\":{\"phase\":1,\"percent\":" + N + ",\"files\":" +
                            N + ",\"bytes\":" + N + ",\"current\":\"" + any + "\"}}",
                        e))
        << e;
  }
  // The clean removed the ticked rule's files and left the listed-only folder alone; the restore put
  // back the blob aimed at the rule's folder and wrote nothing outside it; the purge took the run.
  EXPECT_FALSE(CleanTestEnv::Exists(world.logs + "\\a.log"));
  EXPECT_FALSE(CleanTestEnv::Exists(world.logs + "\\b.log"));
  EXPECT_EQ("keep", CleanTestEnv::Read(world.downloads + "\\keep.bin"));
  EXPECT_EQ("hello", CleanTestEnv::Read(world.logs + "\\restored.log"));
  EXPECT_FALSE(CleanTestEnv::Exists(world.outside));
  EXPECT_FALSE(app.tree.Exists("quarantine/t1_000"));
  EXPECT_FALSE(app.tree.Exists("zp_bench_io.tmp"));
  EXPECT_EQ("{\"t\":\"err\",\"id\":101,\"c\":\"EBUSY\",\"e\":\"Another task is already in progress\"}", answers[kPickAgain]);
  EXPECT_EQ("{\"t\":\"res\",\"id\":100,\"r\":{\"ok\":false,\"cancelled\":true}}", answers[kPick]);
  EXPECT_TRUE(cancelled);
  EXPECT_GE(progressEvents, 1);
  EXPECT_EQ("{\"t\":\"res\",\"id\":102,\"r\":true}", answers[kClose]);
  // The exported report: the title escaped in the title element and the heading, the text in <pre>.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Wide(world.env.Profile() + "\\Desktop\\Zephra_System_Report_*.html").c_str(), &found);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  FindClose(search);
  char name[MAX_PATH];
  WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name, MAX_PATH, nullptr, nullptr);
  std::string report = CleanTestEnv::Read(world.env.Profile() + "\\Desktop\\" + name);
  EXPECT_TRUE(HasText(report, "<title>T&lt;1&gt;</title>")) << report;
  EXPECT_TRUE(HasText(report, "<h1>T&lt;1&gt;</h1>"));
  EXPECT_TRUE(HasText(report, "<pre>x &amp; y</pre>"));
  EXPECT_TRUE(HasText(report, "<html lang=\"en\">"));
  EXPECT_TRUE(HasText(report, "<div class=\"meta\">Generated: "));
  EXPECT_FALSE(HasCjk(report));
}

}  // namespace

namespace {

// The self-test runs the backends without a window: the report, the progress lines on standard error and
// the exit code; an empty report name writes nothing, and a missing start page fails that step alone. The
// report and the console lines are in the language chosen as for the rest of the program.
TEST(ZPTidyExeWinTest, TheSelfTestWritesItsReportAndExitsWithItsVerdict) {
  struct Texts {
    const char* header;
    const char* rules;
    const char* donePassed;
    const char* doneFailed;
  };
  static const Texts kChinese = {"== Zephra系统优化 自检 ==\nwebview runtime=WebView2 ", "rules: ok (37 条, bytes=",
                                 "] done: 全部通过\n", "] done: 有失败项\n"};
  static const Texts kEnglish = {"== Zephra Cleaner self-test ==\nwebview runtime=WebView2 ",
                                 "rules: ok (rules=37, bytes=", "] done: all passed\n", "] done: some checks failed\n"};
  struct Case {
    const char* args;
    bool removePage;
    int exitCode;
    bool english;
    const char* reportLine;  // null: no report
  };
  static const Case kCases[] = {
      {"--lang zh --selftest report.txt", false, 0, false, "== 全部通过 ==\n"},
      {"--lang zh --selftest report.txt", true, 1, false, "page: 失败 —— web/index.html 找不到\n"},
      {"--lang en --selftest report.txt", false, 0, true, "== all passed ==\n"},
      {"--selftest report.txt --lang en", true, 1, true, "page: FAILED -- web/index.html not found\n"},
      {"--selftest \"\"", false, 1, false, nullptr},
  };
  for (const Case& c : kCases) {
    AppFolder app;
    if (c.removePage) {
      ASSERT_TRUE(DeleteFileW(Wide(app.tree.Path("web/index.html")).c_str()));
    }
    RunResult run = RunApp(app, c.args);
    EXPECT_EQ(c.exitCode, run.exitCode) << c.args << "\n" << run.err;
    std::string report;
    if (!c.reportLine) {
      EXPECT_FALSE(app.tree.Exists("report.txt"));
      EXPECT_EQ(std::vector<std::string>({"ZPTidy.exe", "portable.flag", "web"}), app.tree.Names(""));
      continue;
    }
    const Texts& texts = c.english ? kEnglish : kChinese;
    ASSERT_TRUE(app.tree.ReadFile("report.txt", &report)) << run.err;
    EXPECT_EQ(0u, report.find(texts.header)) << report;
    EXPECT_TRUE(HasText(report, texts.rules)) << report;
    EXPECT_TRUE(HasText(report, "\n--- rules ---\n{\"rules\":[")) << report;
    EXPECT_TRUE(HasText(report, c.reportLine)) << report;
    EXPECT_TRUE(HasText(run.err, "] clean scan\n")) << run.err;
    EXPECT_TRUE(HasText(run.err, c.exitCode == 0 ? texts.donePassed : texts.doneFailed)) << run.err;
    if (c.english) {
      EXPECT_FALSE(HasCjk(report)) << report;
      EXPECT_FALSE(HasCjk(run.err)) << run.err;
    }
    // The sandbox data folder is gone and nothing was written beside the program but the report.
    EXPECT_EQ(std::vector<std::string>({"ZPTidy.exe", "portable.flag", "report.txt", "web"}), app.tree.Names(""));
  }
}

TEST(ZPTidyExeWinTest, NoRuntimeEndsWithTwoAfterTheQuestion) {
  AppFolder app;
  StandInRuntime engine("", "", false);
  // Screenshot mode asks nothing.
  bool asked = false;
  RunResult run = RunApp(app, "--lang en --shot out.png", [&](DWORD pid) { asked = asked || FindDialog(pid); });
  EXPECT_EQ(2, run.exitCode) << run.err;
  EXPECT_FALSE(asked);
  EXPECT_TRUE(HasText(run.err, "WebView2 runtime not found.")) << run.err;
  // Otherwise the question comes in the language in effect; "No" opens nothing.
  bool answered = false;
  run = RunApp(app, "--lang en", [&](DWORD pid) {
    HWND box = FindDialog(pid, L"Zephra Cleaner");
    if (!box || answered) return;
    answered = true;
    PostMessageW(box, WM_COMMAND, IDNO, 0);
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(2, run.exitCode) << run.err;
}

TEST(ZPTidyExeWinTest, AnEngineThatCannotStartEndsWithThree) {
  AppFolder app;
  StandInRuntime engine("", "export");
  RunResult run = RunApp(app, "--lang en");
  EXPECT_EQ(3, run.exitCode) << run.err;
  EXPECT_TRUE(HasText(run.err, "NWebView create failed: ")) << run.err;
}

TEST(ZPTidyExeWinTest, ScreenshotModeCallsThePageAndWritesAPng) {
  AppFolder app;
  StandInRuntime engine;
  RunResult run = RunApp(app, "--lang en --shot shot.png --page home");
  EXPECT_EQ(0, run.exitCode) << run.err;
  std::string png;
  ASSERT_TRUE(app.tree.ReadFile("shot.png", &png));
  EXPECT_EQ(std::string("\x89PNG\r\n\x1A\n", 8), png.substr(0, 8));
  EXPECT_TRUE(engine.LogHas("execute", "go('home')"));
  std::vector<std::string> navigations = engine.Texts("navigate");
  ASSERT_EQ(1u, navigations.size());
  EXPECT_TRUE(HasText(navigations[0], "/web/index.html?v=")) << navigations[0];

  // A page id with a character outside the safe set calls nothing; the capture still happens.
  StandInRuntime engine2;
  run = RunApp(app, "--lang en --shot shot2.png --page a.b");
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_TRUE(app.tree.Exists("shot2.png"));
  for (const std::string& script : engine2.Texts("execute")) EXPECT_FALSE(HasText(script, "go(")) << script;
}

HWND FindAppWindow(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search = {pid, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM p) -> BOOL {
        Search* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t text[64] = {};
        GetWindowTextW(hwnd, text, 64);
        if (owner == s->pid && wcscmp(text, L"Zephra Cleaner") == 0) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST(ZPTidyExeWinTest, ASecondStartBringsTheFirstForwardAndEnds) {
  AppFolder app;
  StandInRuntime engine(Request(1, "win.ready", "{}"));
  HWND first = nullptr;
  RunResult second;
  bool secondDone = false;
  RunResult run = RunApp(app, "--lang en", [&](DWORD pid) {
    if (secondDone) return;
    if (!first) first = FindAppWindow(pid);
    if (!first || !engine.LogHas("visible", "1") || !IsWindowVisible(first)) return;
    ShowWindow(first, SW_MINIMIZE);
    second = RunApp(app, "--lang en");
    secondDone = true;
    EXPECT_FALSE(IsIconic(first));
    PostMessageW(first, WM_CLOSE, 0, 0);  // the window's own close ends the first instance
  });
  EXPECT_TRUE(secondDone);
  EXPECT_EQ(0, second.exitCode) << second.err;
  EXPECT_EQ(0, run.exitCode) << run.err;
}

TEST(ZPTidyExeWinTest, ClosingWhileTheWorkerIsBusyDropsItsRequestAndEndsWithZero) {
  AppFolder app;
  // The folder picker stays open: its worker outlives the wait at shutdown.
  StandInRuntime engine(Request(1, "zp.pickFolder", "{}") + "waitforlong scan.progress\n" +
                        Request(2, "win.close", "{}"));
  RunResult run = RunApp(app, "--lang en");
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(0, run.exitCode) << run.err;
  std::map<int, std::string> answers;
  for (const std::string& m : PageMessages(engine)) {
    size_t at = m.find("\"id\":");
    if (at != std::string::npos) answers[std::stoi(m.substr(at + 5))] = m;
  }
  EXPECT_EQ("{\"t\":\"res\",\"id\":2,\"r\":true}", answers[2]);
  EXPECT_EQ("{\"t\":\"err\",\"id\":1,\"c\":\"EDROPPED\",\"e\":\"handler dropped the reply\"}", answers[1]);
}

TEST(ZPTidyExeWinTest, RelaunchAsAdministratorHandsOverToTheNewInstance) {
  AppFolder app;
  StandInRuntime engine("ifnotarg --elevated-relaunch " + Request(1, "zp.relaunchAdmin", "{}") +
                        "ifarg --elevated-relaunch " + Request(2, "win.close", "{}") +
                        "ifnotarg --elevated-relaunch waitfor " + AnswerMarker(1) + "\n" +
                        "ifnotarg --elevated-relaunch " + Request(3, "win.close", "{}"));
  RunResult run = RunApp(app, "--lang en");
  EXPECT_EQ(0, run.exitCode) << run.err;
  std::map<int, std::string> answers;
  auto read = [&] {
    answers.clear();
    for (const std::string& m : PageMessages(engine)) {
      size_t at = m.find("\"id\":");
      if (at != std::string::npos) answers[std::stoi(m.substr(at + 5))] = m;
    }
  };
  read();
  if (answers[1] == "{\"t\":\"res\",\"id\":1,\"r\":{\"ok\":false,\"cancelled\":true}}") {
    // No elevation here: the program keeps running until its own win.close.
    EXPECT_EQ("{\"t\":\"res\",\"id\":3,\"r\":true}", answers[3]);
    return;
  }
  ASSERT_EQ("{\"t\":\"res\",\"id\":1,\"r\":{\"ok\":true}}", answers[1]);
  // The new instance runs although the first one's mutex may still have existed, and ends by win.close.
  DWORD end = GetTickCount() + DWORD(CaseLimitMs());
  while (LONG(GetTickCount() - end) < 0) {
    read();
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\Zephra_ZPTidy_SingleInstance_Mutex");
    if (mutex) CloseHandle(mutex);
    if (!answers[2].empty() && !mutex) break;
    Sleep(50);
  }
  EXPECT_EQ("{\"t\":\"res\",\"id\":2,\"r\":true}", answers[2]);
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\Zephra_ZPTidy_SingleInstance_Mutex");
  EXPECT_EQ(nullptr, mutex) << "the relaunched instance is still running";
  if (mutex) CloseHandle(mutex);
}

}  // namespace

namespace {

HWND FindEdit(HWND dialog) {
  struct Search {
    HWND found;
  } search = {nullptr};
  EnumChildWindows(
      dialog,
      [](HWND hwnd, LPARAM p) -> BOOL {
        wchar_t cls[32] = {};
        GetClassNameW(hwnd, cls, 32);
        if (_wcsicmp(cls, L"Edit") == 0 && IsWindowVisible(hwnd)) {
          reinterpret_cast<Search*>(p)->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The picker's OK path: a folder typed into the dialog comes back as the answer.
TEST(ZPTidyExeWinTest, TheFolderPickerAnswersTheChosenFolder) {
  AppFolder app;
  ASSERT_TRUE(app.tree.MakeDir("chosen"));
  std::string folder = app.tree.Path("chosen");
  std::string escaped = JsonPath(folder);
  StandInRuntime engine(Request(1, "zp.pickFolder", "{\"initialDir\":\"" + escaped + "\"}") + "waitforlong " +
                        AnswerMarker(1) + "\n" + Request(2, "win.close", "{}"));
  bool typed = false;
  RunResult run = RunApp(app, "--lang en", [&](DWORD pid) {
    if (typed) return;
    HWND dialog = FindDialog(pid);
    HWND edit = dialog ? FindEdit(dialog) : nullptr;
    if (!edit) return;
    std::wstring path(folder.begin(), folder.end());
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    typed = true;
  });
  EXPECT_TRUE(typed);
  EXPECT_EQ(0, run.exitCode) << run.err;
  std::string want = "{\"t\":\"res\",\"id\":1,\"r\":{\"ok\":true,\"cancelled\":false,\"path\":\"" + escaped + "\"}}";
  bool found = false;
  for (const std::string& m : PageMessages(engine)) found = found || m == want;
  EXPECT_TRUE(found) << want;
  if (!found)
    for (const std::string& m : PageMessages(engine)) ADD_FAILURE() << m;
}

}  // namespace

namespace {

TEST(ZPTidyExeWinTest, AppQuitAnswersThenEndsWithZero) {
  AppFolder app;
  StandInRuntime engine(Request(1, "app.quit", "{}"));
  RunResult run = RunApp(app, "--lang en");
  EXPECT_EQ(0, run.exitCode) << run.err;
  bool answered = false;
  for (const std::string& m : PageMessages(engine)) answered = answered || m == "{\"t\":\"res\",\"id\":1,\"r\":true}";
  EXPECT_TRUE(answered);
}

}  // namespace

namespace {

// Another instance's mutex without any window of it: the start still ends with 0. With
// --elevated-relaunch the program runs although the mutex exists.
TEST(ZPTidyExeWinTest, TheMutexDecidesAndTheElevatedRelaunchRunsAnyway) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\Zephra_ZPTidy_SingleInstance_Mutex");
  ASSERT_NE(nullptr, mutex);
  AppFolder app;
  StandInRuntime engine(Request(1, "win.close", "{}"));
  RunResult run = RunApp(app, "--lang en");
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_TRUE(engine.Texts("navigate").empty());  // ended before any window
  run = RunApp(app, "--lang en --elevated-relaunch");
  EXPECT_EQ(0, run.exitCode) << run.err;
  bool answered = false;
  for (const std::string& m : PageMessages(engine)) answered = answered || m == "{\"t\":\"res\",\"id\":1,\"r\":true}";
  EXPECT_TRUE(answered);
  CloseHandle(mutex);
}

// The language at start-up: edition.lang by its first two bytes, overridden by --lang.
TEST(ZPTidyExeWinTest, EditionFileAndLangOptionChooseTheLanguage) {
  LangFileGuard lang;
  DeleteFileW(lang.path.c_str());
  struct Case {
    const char* edition;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"english", "", "{\"lang\":\"en\",\"eff\":\"en\""},
      {"zh", "", "{\"lang\":\"zh\",\"eff\":\"zh\""},
      {"zh", "--lang en", "{\"lang\":\"en\",\"eff\":\"en\""},
      {"EN", "", "{\"lang\":\"auto\","},
      {"", "--lang xx", "{\"lang\":\"auto\","},
  };
  for (const Case& c : cases) {
    AppFolder app;
    if (*c.edition) app.tree.WriteFile("edition.lang", c.edition);
    StandInRuntime engine(Request(1, "app.i18n", "{}") + "waitfor " + AnswerMarker(1) + "\n" +
                          Request(2, "win.close", "{}"));
    RunResult run = RunApp(app, c.args);
    EXPECT_EQ(0, run.exitCode) << run.err;
    std::string answer;
    for (const std::string& m : PageMessages(engine))
      if (m.rfind("{\"t\":\"res\",\"id\":1,", 0) == 0) answer = m.substr(strlen("{\"t\":\"res\",\"id\":1,\"r\":"));
    EXPECT_EQ(c.want, answer.substr(0, strlen(c.want))) << c.edition << " " << c.args;
  }
}

// An engine that fails after the start was requested: web ready stays false, no page is loaded, and the
// window still closes normally.
TEST(ZPTidyExeWinTest, AFailedEngineLoadsNoPageAndTheWindowStillCloses) {
  AppFolder app;
  StandInRuntime engine("", "controller");
  bool closed = false;
  RunResult run = RunApp(app, "--lang en", [&](DWORD pid) {
    HWND window = closed ? nullptr : FindAppWindow(pid);
    if (!window || !IsWindowVisible(window)) return;  // shown by the loop after 4 s
    PostMessageW(window, WM_CLOSE, 0, 0);
    closed = true;
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_TRUE(HasText(run.err, "NWebView: backend failed")) << run.err;
  EXPECT_TRUE(engine.Texts("navigate").empty());
  EXPECT_TRUE(engine.Texts("navigateToString").empty());
}

}  // namespace

namespace {

// The executable needs nothing beside it: every DLL it imports is one of the system's.
TEST(ZPTidyExeWinTest, ImportsOnlySystemLibraries) {
  std::string data;
  HANDLE h = CreateFileW(Wide(BuiltApp() + "ZPTidy.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  char chunk[65536];
  DWORD n = 0;
  while (ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n > 0) data.append(chunk, n);
  CloseHandle(h);
  auto at = [&](size_t offset) { return reinterpret_cast<const unsigned char*>(data.data()) + offset; };
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0));
  const IMAGE_NT_HEADERS64* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(at(size_t(dos->e_lfanew)));
  ASSERT_EQ(IMAGE_SUBSYSTEM_WINDOWS_GUI, nt->OptionalHeader.Subsystem);
  const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
  auto fileOffset = [&](DWORD rva) -> size_t {
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
      const IMAGE_SECTION_HEADER& s = sections[i];
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData)
        return rva - s.VirtualAddress + s.PointerToRawData;
    }
    return 0;
  };
  DWORD importRva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  ASSERT_NE(0u, importRva);
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  int count = 0;
  for (const IMAGE_IMPORT_DESCRIPTOR* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(fileOffset(importRva)));
       d->Name; ++d, ++count) {
    std::string name = reinterpret_cast<const char*>(at(fileOffset(d->Name)));
    std::wstring path = std::wstring(system) + L"\\" + Wide(name);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str())) << name;
  }
  EXPECT_GT(count, 0);
}

}  // namespace

namespace {

TEST(ZPTidyExeWinTest, DevToolsFollowTheOption) {
  for (bool on : {false, true}) {
    AppFolder app;
    StandInRuntime engine(Request(1, "win.close", "{}"));
    RunResult run = RunApp(app, on ? "--lang en --devtools" : "--lang en");
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_TRUE(engine.LogHas("setting", on ? "AreDevToolsEnabled 1" : "AreDevToolsEnabled 0")) << on;
  }
}

}  // namespace

namespace {

// The update service of the probe build answers 1.2.0 and echoes what it was asked in the notes.
const char kUpdateService[] =
    "server { listen 127.0.0.1:@PORT@ ssl; ssl_certificate @CERTS@/p256.pem; ssl_certificate_key @CERTS@/p256.key;\n"
    "  location = /api/v1/update/check { default_type application/json; return 200 "
    "'{\"version\":\"v1.2.0\",\"build\":10200,\"download_url\":\"https://localhost/ZPTidy-1.2.0.exe\","
    "\"notes\":\"$args|$http_user_agent\"}'; }\n"
    "}\n";

// The probe build's update address for a loopback port: "localhost:" and the port in five digits
// (zero-padded, which the program reads as the same number), as long as the placeholder compiled in.
std::string ProbeHost(int port) {
  char host[32];
  snprintf(host, sizeof host, "localhost:%05d", port);
  return host;
}

// Writes host over every place the copy of the probe build in app holds the placeholder address, so that
// every string keeps its length: the number of places, 0 where the copy could not be read or written.
int PointProbeAt(const AppFolder& app, const std::string& host) {
  const std::string placeholder = ZPTIDY_PROBE_UPDATE_HOST;
  std::string name = app.exe.substr(app.exe.find_last_of("\\/") + 1), image;
  if (host.size() != placeholder.size() || !app.tree.ReadFile(name, &image)) return 0;
  int places = 0;
  for (size_t at; (at = image.find(placeholder)) != std::string::npos; ++places) image.replace(at, host.size(), host);
  return places > 0 && app.tree.WriteFile(name, image) ? places : 0;
}

// The probe build is the program with its update service compiled to https://localhost at a placeholder
// port, which each copy of it gets pointed at the port of this run's server. With the server's CA among
// the user's roots while it runs, both checks, the cleaner's and the shell's, go over the project's TLS
// to nginx, trusted by the system's chain engine, and read its answer. Without it the server is not
// trusted and neither check succeeds. Chinese is in effect, so both ask the platform host.
TEST(ZPTidyExeWinTest, TheProbeBuildChecksForUpdatesOverTls) {
  if (!UnixFileExists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed (Debian package nginx)";
  std::string certs = TestServerCerts("p256", "system");  // a CA of its own, trusted for one run
  ASSERT_FALSE(certs.empty()) << "the server certificates could not be made (Debian package openssl)";
  std::string servers = kUpdateService;
  for (int i = 0; i < 2; ++i) servers.replace(servers.find("@CERTS@"), 7, certs);
  const int port = LoopbackFreePort();
  Nginx nginx;
  ASSERT_TRUE(nginx.Start(servers, port));
  const std::string host = ProbeHost(port);

  const std::string origin = "https://" + host;
  const std::string checked =
      "{\"ok\":true,\"checkedOk\":true,\"hasUpdate\":true,\"app\":\"zptidy\",\"version\":\"1.2.0\","
      "\"currentVersion\":\"1.0.19\",\"currentVer\":\"v1.0.19\",\"latestVersion\":\"1.2.0\",\"latestVer\":\"v1.2.0\","
      "\"build\":10019,\"latestBuild\":10200,\"downloadUrl\":\"https://localhost/ZPTidy-1.2.0.exe\","
      "\"url\":\"https://localhost/ZPTidy-1.2.0.exe\",\"siteUrl\":\"" + origin + "/zptidy\",\"officialUrl\":\"" +
      origin + "/zptidy\",\"officialUrlZh\":\"" + origin + "/zptidy\",\"officialUrlEn\":\"https://zptidy." + host +
      "\",\"checkUrl\":\"" + origin +
      "/api/v1/update/check?app=zptidy&version=1.0.19&build=10019\","
      "\"notes\":\"app=zptidy&version=1.0.19&build=10019|ZPTidy/1.0.19\"}";
  const std::string unchecked =
      "{\"ok\":true,\"checkedOk\":false,\"hasUpdate\":false,\"app\":\"zptidy\",\"version\":\"1.0.19\",";
  const Row rows[] = {
      {"zp.checkUpdate", "{}", 'r', "", false},
      {"app.checkUpdate", "{\"app\":\"zptidy\",\"appName\":\"ZPTidy\",\"version\":\"1.0.19\"}", 'r', "", false},
  };
  for (bool trusted : {true, false}) {
    AppFolder app("update-probe\\ZPTidyUpdateProbe.exe");
    ASSERT_GT(PointProbeAt(app, host), 0) << "the probe build holds no " << ZPTIDY_PROBE_UPDATE_HOST;
    std::unique_ptr<UserTrustedRoot> root;
    if (trusted) {
      root.reset(new UserTrustedRoot(UnixReadFile(certs + "/ca.pem")));
      ASSERT_TRUE(root->ok());
    }
    std::string program;
    for (int id = 1; id <= 2; ++id)
      program += Request(id, rows[id - 1].method, rows[id - 1].args) + "waitforlong " + AnswerMarker(id) + "\n";
    StandInRuntime engine(program + Request(3, "win.close", "{}"));
    RunResult run = RunApp(app, "--lang zh");
    EXPECT_EQ(0, run.exitCode) << run.err;
    std::map<int, std::string> answers;
    for (const std::string& m : PageMessages(engine)) {
      size_t at = m.find("\"id\":");
      if (at != std::string::npos) answers[std::stoi(m.substr(at + 5))] = m;
    }
    for (int id = 1; id <= 2; ++id) {
      Row row = rows[id - 1];
      row.want = trusted ? checked : unchecked;
      row.prefix = !trusted;
      std::string want = Expected(id, row);
      EXPECT_EQ(want, answers[id].substr(0, row.prefix ? want.size() : std::string::npos))
          << row.method << (trusted ? " with" : " without") << " the test CA";
    }
  }
}

}  // namespace
