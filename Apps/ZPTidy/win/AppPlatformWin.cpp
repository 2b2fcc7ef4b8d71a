/*
 * Carries out the bridge's platform and window operations, mostly by forwarding to global
 * functions and to the window held in g_app. Quitting is only a flag: RequestQuit and Close set it
 * and return.
 */
#include <windows.h>

#include "AppPlatform.h"
#include "AppState.h"
#include "AppStrings.h"
#include "AppText.h"
#include "DriveInfo.h"
#include "LongTask.h"
#include "NimbusUI/NUIWindow.h"
#include "UserLaunch.h"

WinAppPlatform g_winAppPlatform;
AppWindowOps g_appWindowOps;

const char* WinAppPlatform::EngineName() { return "WebView2"; }

const char* WinAppPlatform::AppTitle() { return "Zephra Cleaner \xC2\xB7 Windows"; }

void WinAppPlatform::RequestQuit() { g_app.quit = true; }

int WinAppPlatform::OpenUrl(const char* url) {
  wchar_t wide[2048];
  // The length -1 makes the conversion include the terminating NUL. An address that needs more
  // than 2048 UTF-16 units with its NUL yields 0, and nothing is opened.
  int n = MultiByteToWideChar(CP_UTF8, 0, url ? url : "", -1, wide, 2048);
  if (n <= 0) return n;
  // The address's handler is the user's own registration: opened for the user, never elevated.
  return OpenUrlForUser(wide);
}

void WinAppPlatform::DefaultScanRoot(NString* out) {
  NString root = SystemDriveRoot();
  StringRelease(out);
  *out = root;
}

i64 WinAppPlatform::DefaultSpaceScanMin() { return 1073741824; }

bool WinAppPlatform::StartTask(i32 kind, NBridgeReply* reply, const char* args, i64 number) {
  return ::StartTask(kind, reply, args, number);
}

int WinAppPlatform::CancelTask() { return ::CancelTask(); }

void WinAppPlatform::OnLanguageChanged() {
  if (g_app.window) g_app.window->SetTitle(AppTranslate(kAppTitleChinese));
}

void WinAppPlatform::RunAsync(AsyncCallFn fn, const char* args, NBridgeReply* reply) {
  // The pool function releases the reply it is given, so it gets a copy and the caller's own reply
  // is released here.
  NBridgeReply copy;
  if (reply) copy = *reply;
  ::RunAsync(fn, args, &copy);
  if (reply) reply->Release();
}

static HWND HostHwnd() { return g_app.window ? static_cast<HWND>(g_app.window->GetHwnd()) : nullptr; }

bool AppWindowOps::BeginDrag(i32 edge) { return g_app.window && g_app.window->BeginDrag(edge); }

bool AppWindowOps::Minimize() {
  if (HWND hwnd = HostHwnd()) ShowWindow(hwnd, SW_MINIMIZE);
  return true;
}

bool AppWindowOps::ToggleMaximize() {
  HWND hwnd = HostHwnd();
  if (!hwnd) return true;
  ShowWindow(hwnd, maximized ? SW_RESTORE : SW_SHOWMAXIMIZED);
  maximized = !maximized;
  return true;
}

bool AppWindowOps::Close() {
  ::CancelTask();
  g_app.quit = true;
  return true;
}

bool AppWindowOps::Ready() {
  // Later calls find the flag set and do nothing. Without a window the flag stays 0, so a later
  // call can still show it.
  if (!g_app.windowShown && g_app.window) {
    g_app.windowShown = 1;
    g_app.window->Show();
  }
  return true;
}
