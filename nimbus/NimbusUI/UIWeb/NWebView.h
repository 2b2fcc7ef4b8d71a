// NWebView: one browser engine view as a child of a native window, created without the vendor's loader
// library: the engine library is found through the runtime's registry keys and folders and loaded once
// per process. The engine's asynchronous callbacks become three plain callbacks (web message, navigation
// starting, ready). Everything but PostToUiThread belongs to the thread that called Start, which must be
// a single-threaded COM apartment running a message loop.
#pragma once
#include "NClasses/NString.h"

typedef void (*NWebMessageCallback)(const char* text, void* user);
typedef bool (*NNavigationStartingCallback)(const char* url, void* user);  // true cancels
typedef void (*NWebReadyCallback)(bool ok, void* user);
typedef void (*NCaptureCallback)(bool ok, void* user);
typedef void (*NPostedClosure)(void* argument);

// Carries closures posted from other threads to the message-only window of the UI thread.
constexpr u32 kWebViewClosureMessage = 0x8057;

struct NWebViewHost;

class NWebView {
 public:
  NWebView();
  ~NWebView();
  NWebView(const NWebView&) = delete;
  NWebView& operator=(const NWebView&) = delete;

  void SetMessageCallback(NWebMessageCallback callback, void* user);
  void SetReadyCallback(NWebReadyCallback callback, void* user);
  void SetNavigationStartingCallback(NNavigationStartingCallback callback, void* user);
  void SetDevToolsEnabled(bool enabled);
  // parent is an HWND; folder and script may be null. True: creation is under way and the ready
  // callback reports its end.
  bool Start(void* parent, const char* userDataFolder, const char* documentScript);
  void Navigate(const char* url);
  void NavigateToString(const char* html);
  void ExecuteScript(const char* script);
  void SetBounds(i32 x, i32 y, i32 width, i32 height);
  // Any thread.
  bool PostToUiThread(NPostedClosure function, void* argument);
  bool CapturePreview(const char* path, NCaptureCallback callback, void* user);
  NString LastError() const;
  bool HasCoreWebView() const;
  bool IsReady() const;
  void Close();

  static bool RuntimeInstalled();
  static NString InstalledRuntimeVersion();

  NWebViewHost* host;
};

// The engine library's path as UTF-8; false and empty when no runtime is found.
bool FindWebView2Runtime(NString* enginePath);
// The user-data folder used when Start is given none (computed once per process).
NString DefaultWebViewDataDir();
// The folder as DefaultWebViewDataDir would compute it now (another instance's lock file seen or not),
// without touching what the process keeps.
NString ComputeWebViewDataDir();
