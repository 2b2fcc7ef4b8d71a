/*
 * Starts the program, runs its UI loop and takes it down again. AppMain sets the language and
 * options, may end early for a self-test, a second instance or an absent WebView2 runtime, then
 * creates the window and the web shell as locals and publishes pointers to them in g_app.
 * RunUiLoop polls until g_app.quit is set or the window closes, and it also drives page loading,
 * the long task, the async pool and the screenshot mode. The shutdown clears the g_app pointers
 * before the locals go out of scope.
 */
#include "AppMain.h"

#include <windows.h>
#include <stdio.h>

#include "AppMethods.h"
#include "AppOptions.h"
#include "AppPlatform.h"
#include "AppState.h"
#include "AppStrings.h"
#include "AppText.h"
#include "AsyncPool.h"
#include "CrashReporter.h"
#include "DataFolder.h"
#include "LongTask.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NClock.h"
#include "NClasses/NDictionary.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NLangFile.h"
#include "NClasses/NLog.h"
#include "NClasses/NPath.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NSleep.h"
#include "NClasses/NThread.h"
#include "NimbusUI/NUIWindow.h"
#include "ProcessEntry.h"
#include "SelfTest.h"
#include "SystemLibraries.h"
#include "UserLaunch.h"
#include "NimbusUI/UIWeb/NWebShell.h"
#include "NimbusUI/UIWeb/NWindowCommands.h"

const char kSingleInstanceMutexName[] = "Local\\Zephra_ZPTidy_SingleInstance_Mutex";

namespace {

// The wide form of kSingleInstanceMutexName, so the two must stay equal. The Local prefix limits
// the name to one logon session: two signed-in users can each run an instance.
const wchar_t kMutexNameW[] = L"Local\\Zephra_ZPTidy_SingleInstance_Mutex";
const char kNotFoundPage[] =
    "<body style='background:#1e1e1e;color:#eee;font:14px sans-serif'>web/index.html not found</body>";
const wchar_t kRuntimeDownloadUrl[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";
const wchar_t kRuntimeMissingEn[] =
    L"Microsoft Edge WebView2 Runtime is required to run Zephra Cleaner, but it was not found on this "
    L"computer.\n\nOpen Microsoft's official WebView2 download page now?";
const wchar_t kRuntimeMissingZh[] =
    L"\u8FD0\u884C\u300CZephra\u7CFB\u7EDF\u4F18\u5316\u300D\u9700\u8981 Microsoft Edge WebView2 "
    L"\u8FD0\u884C\u65F6\u7EC4\u4EF6\uFF0C\u4F46\u5F53\u524D\u7CFB\u7EDF\u672A\u68C0\u6D4B\u5230\u8BE5\u7EC4"
    L"\u4EF6\u3002\n\n\u662F\u5426\u7ACB\u5373\u6253\u5F00\u5FAE\u8F6F\u5B98\u65B9\u9875\u9762\u4E0B\u8F7D"
    L"\u5B89\u88C5 WebView2 \u8FD0\u884C\u65F6\uFF1F";
const wchar_t kTitleEn[] = L"Zephra Cleaner";
const wchar_t kTitleZh[] = L"Zephra\u7CFB\u7EDF\u4F18\u5316";

const i64 kShotDelayMs = 2500;
const i64 kShotAfterPageMs = 1000;
const i64 kShowWindowAfterMs = 4000;
const u32 kWorkerJoinMs = 3000;
const u32 kPoolJoinMs = 1500;

// Another instance runs: bring its window forward.
void ActivateOtherInstance() {
  // FindWindowW compares whole titles, and the other instance may run in either language, so both
  // are tried. A title that differs from these strings leaves that window where it is.
  HWND other = FindWindowW(nullptr, kTitleZh);
  if (!other) other = FindWindowW(nullptr, kTitleEn);
  if (!other) return;
  // A minimised window is restored first, since SetForegroundWindow alone leaves it minimised.
  if (IsIconic(other)) ShowWindow(other, SW_RESTORE);
  SetForegroundWindow(other);
}

void AskForRuntime() {
  bool english = EffectiveLanguage() == kLangEnglish;
  // The box has no owner because it appears before the main window is created; MB_TOPMOST keeps it
  // from opening behind other programs.
  int answer = MessageBoxW(nullptr, english ? kRuntimeMissingEn : kRuntimeMissingZh, english ? kTitleEn : kTitleZh,
                           MB_TOPMOST | MB_ICONWARNING | MB_YESNO);
  if (answer == IDYES) OpenUrlForUser(kRuntimeDownloadUrl);
}

// The caller owns both icons. WM_SETICON does not take them over, so they must live as long as the
// window shows them and then go to DestroyIcons. Either may be null when loading fails.
void SetWindowIcons(NUIWindow* window, HICON* big, HICON* small) {
  HINSTANCE self = GetModuleHandleW(nullptr);
  *big = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                       GetSystemMetrics(SM_CYICON), 0));
  *small = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                         GetSystemMetrics(SM_CYSMICON), 0));
  HWND hwnd = static_cast<HWND>(window->GetHwnd());
  if (!hwnd) return;
  if (*big) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(*big));
  if (*small) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(*small));
}

void DestroyIcons(HICON big, HICON small) {
  if (big) DestroyIcon(big);
  if (small) DestroyIcon(small);
}

// The handle is null in screenshot mode, which takes no mutex, and when CreateMutexW fails.
void CloseMutex(HANDLE mutex) {
  if (mutex) CloseHandle(mutex);
}

struct LoopState {
  NString pagePath;
  // The start of the waits in ScreenshotStep and of the window's late showing. ScreenshotStep
  // moves it into the future after a page switch.
  i64 timeBase;
  bool pageLoaded;
  bool captureStarted;
  i32 lastWidth;
  i32 lastHeight;
};

void ScreenshotStep(LoopState* loop) {
  if (StringLength(&g_app.shotFile) == 0 || !loop->pageLoaded || loop->captureStarted) return;
  bool hasPage = StringLength(&g_app.pageId) > 0;
  // With no page left to open, the capture waits for a running or requested long task, so the
  // picture shows its result. This also holds after the page switch below, once pageId is empty.
  if (!hasPage && (g_longTask.running || g_longTask.startRequested)) return;
  i64 now = i64(MonotonicMs());
  if (now - loop->timeBase <= kShotDelayMs) return;
  if (hasPage) {
    // The id is pasted into a script between quotes, so one that fails IsSafePageId is dropped and
    // the capture shows the page already open.
    if (IsSafePageId(StringData(&g_app.pageId))) {
      NString script = StringFromCStr("go('");
      StringAppend(&script, &g_app.pageId);
      StringAppendCStr(&script, "')");
      g_app.shell->PostScript(StringData(&script));
      StringRelease(&script);
    }
    StringRelease(&g_app.pageId);
    // Clearing pageId makes the switch happen once. A switch at 10000 sets the base to 11000, so
    // the capture starts after 13500, that is 3500 ms later.
    loop->timeBase = now + kShotAfterPageMs;
    return;
  }
  loop->captureStarted = true;
  CaptureScreenshot(g_app.shell, StringData(&g_app.shotFile), &g_app.quit);
}

void RunUiLoop(LoopState* loop) {
  NUIWindow* window = g_app.window;
  for (;;) {
    if (!window->IsOpen()) break;
    if (PumpMessages(nullptr, nullptr)) g_app.quit = true;
    NUIEvent event = {};
    while (window->PollEvents(&event)) {
      if (event.type == kUIEventClose) {
        // Closing the window cancels the task first, so the shutdown's wait for the worker can be
        // short. The rest of this turn still runs; quit is tested at its end.
        CancelTask();
        g_app.quit = true;
      }
    }
    StringRelease(&event.text);
    i64 now = i64(MonotonicMs());
    LoadStartPage(g_app.shell, g_app.webReady, &loop->pageLoaded, StringData(&loop->pagePath), kNotFoundPage);
    SyncWebViewBounds(window, g_app.shell, &loop->lastWidth, &loop->lastHeight);
    ScreenshotStep(loop);
    LongTaskPump(now);
    ReapAsyncPool();
    // A fallback that shows the window if nothing else has done so 4000 ms after timeBase, so a
    // web view that never gets ready does not leave the program invisible.
    if (!g_app.windowShown && now - loop->timeBase > kShowWindowAfterMs) {
      g_app.windowShown = 1;
      window->Show();
    }
    SleepMs(8);
    if (g_app.quit) break;
  }
}

}  // namespace

// An edition.lang file beside the executable wins over the saved setting, which is read only when
// that file is absent or names no language. AppMain calls this before it applies a language
// option, so the option overrides both.
void LoadLanguagePreference() {
  NString dir = ExeDir();
  NString path = PathJoin(StringData(&dir), "edition.lang");
  StringRelease(&dir);
  NFileHandle h;
  FileHandleInit(&h);
  bool opened = FileOpenRead(&h, &path);
  StringRelease(&path);
  if (opened) {
    // Reading at most 31 of the 32 zeroed bytes keeps a terminator at the end; a failed read
    // counts as length 0.
    char bytes[32] = {};
    i32 n = FileReadBuffer(&h, bytes, 31);
    FileHandleClose(&h);
    if (i32 language = EditionLanguage(bytes, n > 0 ? n : 0)) {
      SetLanguage(language);
      return;
    }
  }
  NString saved = LoadLanguageSetting("ZPTidy");
  SetLanguage(ParseLanguage(StringData(&saved)));
  StringRelease(&saved);
}

// Opening the file is only a test, and the handle is closed at once. The caller releases the
// returned path.
NString FindIndexHtml() {
  NString dir = ExeDir();
  NString path = PathJoin(StringData(&dir), "web\\index.html");
  StringRelease(&dir);
  NFileHandle h;
  FileHandleInit(&h);
  bool ok = FileOpenRead(&h, &path);
  FileHandleClose(&h);
  if (!ok) StringRelease(&path);
  return path;
}

void OnWebBackendReady(bool ok, void*) {
  g_app.webReady = ok ? 1 : 0;
  if (!ok) LogWrite(kLogInfo, "NTest", __FILE__, __LINE__, "NWebView: backend failed\n");
}

void OnHostWindowResized(void*) {
  // Resizes can arrive before the shell is attached or ready. RunUiLoop also calls
  // SyncWebViewBounds on each turn, so a skipped one is not lost.
  if (!g_app.window || !g_app.shell || !g_app.webReady) return;
  i32 w = 0, h = 0;
  g_app.window->GetClientSize(&w, &h);
  // A minimised window can report an empty client area, which is not passed on to the web view.
  if (w > 0 && h > 0) g_app.shell->SetBounds(0, 0, w, h);
}

int AppMain(int argc, char** argv) {
  RuntimeInit();
  ThreadAdoptCurrent();
  RuntimeInitMainThread();
  ZPCrash::Install("ZPTidy", kProductFolderName);
  PreloadSystemLibraries();
  InstallAppStrings();
  LoadLanguagePreference();

  AppOptions options;
  ParseAppOptions(argc, argv, &options);
  if (options.hasLang) SetLanguage(ParseLanguage(StringData(&options.lang)));
  LongTaskReset();
  g_app.devTools = options.devTools;
  // Copied into g_app because options is released before the UI loop reads these texts.
  StringAssign(&g_app.shotFile, &options.shotFile);
  StringAssign(&g_app.pageId, &options.pageId);
  bool selfTest = options.selfTest, elevated = options.elevatedRelaunch;
  if (selfTest) {
    int result = RunSelfTest(StringData(&options.reportFile), "WebView2", NWebShell::RuntimePresent(), FindIndexHtml());
    AppOptionsRelease(&options);
    return result;
  }
  AppOptionsRelease(&options);

  bool shotMode = StringLength(&g_app.shotFile) > 0;
  HANDLE mutex = nullptr;
  if (!shotMode) {
    // HandleRelaunchAdmin starts the elevated copy before its own instance quits, so the copy
    // waits 350 ms and then goes on even if the mutex still exists.
    if (elevated) SleepMs(350);
    mutex = CreateMutexW(nullptr, FALSE, kMutexNameW);
    // GetLastError must be read right after CreateMutexW, which returns a valid handle for an
    // existing mutex too; hence CloseMutex on this path.
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS && !elevated) {
      ActivateOtherInstance();
      CloseMutex(mutex);
      ThreadCloseAll();
      return 0;
    }
  }

  if (!NWebShell::RuntimePresent()) {
    LogWrite(kLogInfo, "NTest", __FILE__, __LINE__, "WebView2 runtime not found.\n");
    if (!shotMode) AskForRuntime();
    CloseMutex(mutex);
    ThreadCloseAll();
    return kExitNoRuntime;
  }

  EnableDpiAwareness();
  float scale = GetDpiScale();
  // At a scale of 1.5 the window opens at 1770 by 1170 with a minimum of 1350 by 840; a scale
  // below 1 counts as 1.
  if (scale < 1.0f) scale = 1.0f;
  NUIWindow window;
  if (!window.Create(AppTranslate(kAppTitleChinese), i32(1180 * scale), i32(780 * scale),
                     kWindowResizable | kWindowCustomFrame)) {
    NString error = window.LastError();
    LogWrite(kLogInfo, "NTest", __FILE__, __LINE__, "window create failed: %s\n", StringData(&error));
    StringRelease(&error);
    window.Destroy();
    CloseMutex(mutex);
    return kExitNoWindow;
  }
  g_app.window = &window;
  HICON bigIcon = nullptr, smallIcon = nullptr;
  SetWindowIcons(&window, &bigIcon, &smallIcon);
  window.SetBackgroundColor(0x1E1E1E);
  window.SetResizeCallback(OnHostWindowResized, nullptr);
  window.SetMinSize(i32(900 * scale), i32(560 * scale));

  NWebShell shell;
  g_app.shell = &shell;
  // The callback, the developer tools setting and all methods are set before Attach, so they are
  // in place when the web view starts.
  shell.SetReadyCallback(OnWebBackendReady, nullptr);
  shell.SetDevToolsEnabled(g_app.devTools != 0);
  RegisterWindowMethods(&shell, &g_appWindowOps, 0);
  RegisterAppMethods(&shell, &g_winAppPlatform);
  if (!shell.Attach(&window)) {
    NString error = shell.LastError();
    LogWrite(kLogInfo, "NTest", __FILE__, __LINE__, "NWebView create failed: %s\n", StringData(&error));
    StringRelease(&error);
    window.SetResizeCallback(nullptr, nullptr);
    g_app.shell = nullptr;
    g_app.window = nullptr;
    DestroyIcons(bigIcon, smallIcon);
    CloseMutex(mutex);
    ThreadCloseAll();
    return kExitNoWebView;
  }

  LoopState loop = {};
  loop.pagePath = FindIndexHtml();
  loop.timeBase = i64(MonotonicMs());
  RunUiLoop(&loop);
  StringRelease(&loop.pagePath);

  // Shutdown. A thread that outlives its wait may still use the runtime's heaps and thread records, so
  // those are then left in place for the process's end.
  bool workerEnded = LongTaskShutdown(kWorkerJoinMs);
  // A statement of its own, so the pool is shut down even when the worker's wait failed. The two
  // limits add up to 4500 ms.
  bool poolEnded = AsyncPoolShutdown(kPoolJoinMs);
  g_app.threadsLeftRunning = !(workerEnded && poolEnded);
  if (g_app.threadsLeftRunning) ProcessEntrySkipTeardown();
  // Removed before the shell closes, as the callback calls into it.
  window.SetResizeCallback(nullptr, nullptr);
  if (window.IsOpen()) window.Hide();
  shell.Close();
  g_app.shell = nullptr;
  g_app.window = nullptr;
  DestroyIcons(bigIcon, smallIcon);
  CloseMutex(mutex);
  if (!g_app.threadsLeftRunning) ThreadCloseAll();
  return 0;
}
