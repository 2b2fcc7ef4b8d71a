// A stand-in browser engine for the web-view host's tests. It exports the engine's creation entry point
// and implements the environment, controller, web view, settings and event-argument interfaces that the
// host calls; every other method answers E_NOTIMPL. Completions and events are posted to a message-only
// window of the calling thread, so they arrive on the UI thread from its message loop and never inside
// the call that caused them.
//
// Driven by environment variables read when the environment is created:
//   NIMBUS_STANDIN_LOG      file that receives one line per call the test wants to see
//   NIMBUS_STANDIN_PROGRAM  "page program" run once the first document has loaded
//   NIMBUS_STANDIN_FAIL     export | environment | controller | corewebview: make that step fail;
//                           controllercall: the controller request itself fails (no completion follows)
//
// Log lines: "<kind> <text>", the text with backslash, line feed and carriage return written as \\, \n
// and \r. Kinds: navigate, navigateToString, navigationStarting, cancelled, execute, docscript, setting,
// bounds, visible, capture, close, program-done.
//
// Page program lines (blank lines and lines starting with # are skipped):
//   post <text>        the page posts <text> as a string message
//   postjson <json>    the page posts a non-string value
//   wait <ms>          pause
//   waitfor <text>     pause until the log holds <text> (at most 5 s)
//   waitforlong <text> the same for at most 120 s: a reply that needs another process or a dialog
//   navigate <url>     the page starts a navigation of its own (a link, a dropped file)
//   ifarg <word> <line>     runs <line> only when the process's command line holds <word>
//   ifnotarg <word> <line>  runs <line> only when it does not (programs shared by a process and the
//                           copy it starts)
#include <windows.h>
#include <objidl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NimbusUI/UIWeb/NWebView2Abi.h"
#include "StandInPng.h"

namespace {

// ---------------------------------------------------------------------------------------------------
// Process state: the message-only window that carries posted work, the log and the switches.

const UINT kRunPosted = WM_APP + 1;
// Identifies the one timer that drives the page program. Setting it again with the same id on the
// same window replaces the pending one, so at most one step is due at a time.
const UINT_PTR kProgramTimer = 1;

// State shared by the whole process. The lock guards the posted queue alone; the three strings are
// written when an environment is requested and read without it.
struct EngineState {
  HWND window = nullptr;
  CRITICAL_SECTION lock;
  std::vector<std::function<void()>> posted;
  std::wstring logPath;
  std::wstring programPath;
  std::wstring fail;
};

EngineState* Engine() {
  // A function-local static is initialised once even when threads race for it. The state is not
  // deleted, so it stays usable for objects that are released late in shutdown.
  static EngineState* state = [] {
    EngineState* s = new EngineState();
    InitializeCriticalSection(&s->lock);
    return s;
  }();
  return state;
}

std::wstring EnvW(const wchar_t* name) {
  wchar_t buffer[2048];
  DWORD n = GetEnvironmentVariableW(name, buffer, 2048);
  // For a value that does not fit, the call returns the size needed instead of the length copied.
  // Both that case and an unset variable therefore come back as an empty string, which the engine
  // treats as switched off.
  if (n == 0 || n >= 2048) return std::wstring();
  return std::wstring(buffer, n);
}

std::string ToUtf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  // The first call measures and the second converts. Passing the explicit length keeps the
  // terminator out of the count, and the early return for empty input avoids a zero length, which
  // the function reports as an error.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

std::wstring FromUtf8(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
  return w;
}

std::string ReadWholeFile(const std::wstring& path) {
  std::string data;
  // Sharing for writing lets the log be read while another process has it open for appending. A
  // file that cannot be opened reads as empty.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  CloseHandle(h);
  return data;
}

// Appends one line and closes the file again, so a waitfor step or the test can read it right
// after the call. With no log path set it does nothing.
void Log(const char* kind, const std::wstring& text) {
  EngineState* e = Engine();
  if (e->logPath.empty()) return;
  std::string line = kind;
  line += ' ';
  // Escaping works on UTF-8 bytes, since backslash and line breaks do not occur inside a
  // multi-byte sequence. C:\x is written as C:\\x, and an entry stays on one line whatever its
  // text.
  for (char c : ToUtf8(text)) {
    if (c == '\\') line += "\\\\";
    else if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else line += c;
  }
  line += '\n';
  // Append access without general write access puts the data at the current end of the file, so
  // two processes can write to one log without overwriting each other.
  HANDLE h = CreateFileW(e->logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(h);
}

// Queues work for the window's thread and posts one message for it. The item goes into the queue
// before the message, so the window procedure finds it there. EnsureEngineWindow must have
// succeeded earlier, or there is no window to receive the message.
void Post(std::function<void()> work) {
  EngineState* e = Engine();
  EnterCriticalSection(&e->lock);
  e->posted.push_back(std::move(work));
  LeaveCriticalSection(&e->lock);
  PostMessageW(e->window, kRunPosted, 0, 0);
}

// Strings handed out through COM are freed by the caller with CoTaskMemFree, so they must come
// from CoTaskMemAlloc. The size includes the terminator; a failed allocation gives null.
LPWSTR CoString(const std::wstring& s) {
  size_t bytes = (s.size() + 1) * sizeof(wchar_t);
  LPWSTR out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out) memcpy(out, s.c_str(), bytes);
  return out;
}

// Declared early because the window procedure resumes the program, while the function itself needs
// the complete WebView class.
void RunProgramStep();

LRESULT CALLBACK EngineWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunPosted) {
    EngineState* e = Engine();
    EnterCriticalSection(&e->lock);
    // One message runs one item, oldest first. The item is moved out and runs after the lock is
    // left, so it can post more work or take its time without blocking other threads that post.
    // References held by the closure are dropped when this variable goes out of scope.
    std::function<void()> work;
    if (!e->posted.empty()) {
      work = std::move(e->posted.front());
      e->posted.erase(e->posted.begin());
    }
    LeaveCriticalSection(&e->lock);
    if (work) work();
    return 0;
  }
  if (msg == WM_TIMER && wp == kProgramTimer) {
    // Windows timers repeat, so this one is stopped before the step runs. The step sets it again
    // if the program has more to do.
    KillTimer(hwnd, kProgramTimer);
    RunProgramStep();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool EnsureEngineWindow() {
  EngineState* e = Engine();
  // Reuses the window while it exists, and creates a new one if it was destroyed. The window
  // belongs to the thread that created it, and that thread's message loop delivers the posted
  // work.
  if (e->window && IsWindow(e->window)) return true;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = EngineWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"NimbusStandInEngine";
  // The result is not checked: on a second pass the class is already registered and the call
  // fails, yet creating the window still works.
  RegisterClassExW(&wc);
  e->window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  return e->window != nullptr;
}

// ---------------------------------------------------------------------------------------------------
// COM plumbing.

template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const GUID& iid) : iid_(iid) {}
  virtual ~ComObject() {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // An object answers to IUnknown and to the single interface it was built with. A successful
    // query adds a reference that the caller has to release.
    if (SameIid(riid, kIID_IUnknownWv2) || SameIid(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return ULONG(n);
  }

 private:
  GUID iid_;
  // Starts at one, so a new object belongs to its creator. Code that passes an object to a handler
  // calls Release afterwards, and the object lives on only if the handler added its own reference.
  volatile LONG refs_ = 1;
};

// Keeps a COM reference alive inside a posted closure.
template <class T>
std::shared_ptr<T> Hold(T* p) {
  // Copies of the closure share one shared_ptr control block, so this AddRef is matched by exactly
  // one Release, when the last copy goes away.
  p->AddRef();
  return std::shared_ptr<T>(p, [](T* q) { q->Release(); });
}

#define NI_ADD(name)                                                                                  \
  HRESULT STDMETHODCALLTYPE name(ICoreWebView2UnusedHandler*, EventRegistrationToken*) override {     \
    return E_NOTIMPL;                                                                                 \
  }
#define NI_REMOVE(name) \
  HRESULT STDMETHODCALLTYPE name(EventRegistrationToken) override { return E_NOTIMPL; }
#define NI_GETBOOL(name) \
  HRESULT STDMETHODCALLTYPE name(BOOL*) override { return E_NOTIMPL; }

// ---------------------------------------------------------------------------------------------------
// Event arguments.

class WebMessageArgs : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // The text is either a plain string or JSON as written in the page program; isString says which,
  // and the two getters below treat it accordingly.
  WebMessageArgs(const std::wstring& source, const std::wstring& text, bool isString)
      : ComObject(kIID_WebMessageReceivedArgs), source_(source), text_(text), isString_(isString) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = CoString(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    if (!out) return E_POINTER;
    if (!isString_) {
      *out = CoString(text_);
      return S_OK;
    }
    std::wstring json = L"\"";
    for (wchar_t c : text_) {
      // A string message becomes a JSON string literal with quotes and backslashes escaped: a"b
      // comes out as "a\"b". A message that was JSON from the start is returned unchanged above.
      if (c == L'"' || c == L'\\') json += L'\\';
      json += c;
    }
    json += L"\"";
    *out = CoString(json);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Lets the host tell the two kinds of message apart: a value sent with postjson gives this
    // error and a null pointer.
    if (!isString_) return E_INVALIDARG;
    *out = CoString(text_);
    return S_OK;
  }

 private:
  std::wstring source_, text_;
  bool isString_;
};

class NavigationArgs : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(const std::wstring& uri, UINT64 id) : ComObject(kIID_NavigationStartingArgs), uri_(uri), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = CoString(uri_);
    return S_OK;
  }
  NI_GETBOOL(get_IsUserInitiated)
  NI_GETBOOL(get_IsRedirected)
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = cancel_;
    return S_OK;
  }
  // Handlers call this while the event is being raised. They share one argument object, so the
  // last value set decides, and StartNavigation reads it after the last handler has returned.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    if (!out) return E_POINTER;
    *out = id_;
    return S_OK;
  }
  bool Cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

// ---------------------------------------------------------------------------------------------------
// Settings.

class Settings : public ComObject<ICoreWebView2Settings> {
 public:
  Settings() : ComObject(kIID_Settings) {}
  NI_GETBOOL(get_IsScriptEnabled)
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return Put(L"IsScriptEnabled", v); }
  NI_GETBOOL(get_IsWebMessageEnabled)
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return Put(L"IsWebMessageEnabled", v); }
  NI_GETBOOL(get_AreDefaultScriptDialogsEnabled)
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
    return Put(L"AreDefaultScriptDialogsEnabled", v);
  }
  NI_GETBOOL(get_IsStatusBarEnabled)
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return Put(L"IsStatusBarEnabled", v); }
  NI_GETBOOL(get_AreDevToolsEnabled)
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return Put(L"AreDevToolsEnabled", v); }
  NI_GETBOOL(get_AreDefaultContextMenusEnabled)
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return Put(L"AreDefaultContextMenusEnabled", v);
  }
  NI_GETBOOL(get_AreHostObjectsAllowed)
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return Put(L"AreHostObjectsAllowed", v); }
  NI_GETBOOL(get_IsZoomControlEnabled)
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return Put(L"IsZoomControlEnabled", v); }
  NI_GETBOOL(get_IsBuiltInErrorPageEnabled)
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override {
    return Put(L"IsBuiltInErrorPageEnabled", v);
  }

 private:
  HRESULT Put(const wchar_t* name, BOOL v) {
    Log("setting", std::wstring(name) + (v ? L" 1" : L" 0"));
    return S_OK;
  }
};

// ---------------------------------------------------------------------------------------------------
// The web view: navigation, scripts, web messages from the page program, captures.

class WebView;
// Not null while a program runs, and it then holds a reference to the view. These variables are
// used without a lock, from navigation and timer steps on the engine window's thread.
WebView* g_programView = nullptr;  // the view whose page program runs (one per process)
std::vector<std::string> g_program;
size_t g_programLine = 0;
// Tick count at which the current waitfor gives up; zero means that no wait is in progress.
DWORD g_waitforDeadline = 0;

class WebView : public ComObject<ICoreWebView2> {
 public:
  WebView() : ComObject(kIID_CoreWebView2) {}
  ~WebView() override {
    // Gives back the references taken when the handlers were added. Since removing a handler is
    // not implemented, they stay registered until the view is destroyed.
    for (auto* h : messageHandlers_) h->Release();
    for (auto* h : navigationHandlers_) h->Release();
  }
  // Set by the controller's Close. The view can outlive that, because posted closures and the
  // running program hold references, so navigation and page messages check this flag first.
  bool closed = false;
  RECT bounds = {0, 0, 0, 0};

  // Each call makes a new object whose initial reference goes to the caller.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    if (!out) return E_POINTER;
    *out = new Settings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = CoString(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    Log("navigate", uri);
    // Copied because the caller's string need not exist any more when the posted navigation runs.
    std::wstring target = uri;
    auto self = Hold(this);
    Post([self, target] { self->StartNavigation(target); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    if (!html) return E_INVALIDARG;
    Log("navigateToString", html);
    auto self = Hold(this);
    // The markup is only logged. What follows is an ordinary navigation to about:blank, so
    // handlers see that address and can cancel it.
    Post([self] { self->StartNavigation(L"about:blank"); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    if (!h) return E_INVALIDARG;
    h->AddRef();
    navigationHandlers_.push_back(h);
    // The token is the handler's position counted from one: 1 for the first, 2 for the second.
    if (t) t->value = INT64(navigationHandlers_.size());
    return S_OK;
  }
  NI_REMOVE(remove_NavigationStarting)
  NI_ADD(add_ContentLoading)
  NI_REMOVE(remove_ContentLoading)
  NI_ADD(add_SourceChanged)
  NI_REMOVE(remove_SourceChanged)
  NI_ADD(add_HistoryChanged)
  NI_REMOVE(remove_HistoryChanged)
  NI_ADD(add_NavigationCompleted)
  NI_REMOVE(remove_NavigationCompleted)
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*,
                                                        EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  NI_REMOVE(remove_FrameNavigationStarting)
  NI_ADD(add_FrameNavigationCompleted)
  NI_REMOVE(remove_FrameNavigationCompleted)
  NI_ADD(add_ScriptDialogOpening)
  NI_REMOVE(remove_ScriptDialogOpening)
  NI_ADD(add_PermissionRequested)
  NI_REMOVE(remove_PermissionRequested)
  NI_ADD(add_ProcessFailed)
  NI_REMOVE(remove_ProcessFailed)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    Log("docscript", script);
    if (handler) {
      auto h = Hold(handler);
      // The script is logged but not run. Completion arrives from the message loop with the same
      // id for every script.
      Post([h] { h->Invoke(S_OK, L"1"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    Log("execute", script);
    if (handler) {
      auto h = Hold(handler);
      // Reports success with the JSON text null, whatever the script would have returned.
      Post([h] { h->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(int format, IStream* stream,
                                           ICoreWebView2CapturePreviewCompletedHandler* handler) override {
    if (!stream || !handler) return E_INVALIDARG;
    if (format != kWv2CapturePng) return E_NOTIMPL;
    Log("capture", L"png");
    auto self = Hold(this);
    auto s = Hold(stream);
    auto h = Hold(handler);
    Post([self, s, h] {
      // The size is taken when the posted work runs, so bounds set after the call still count. A
      // side outside 1 to 4096 falls back to its default; before any bounds are set the picture is
      // 64 by 40.
      LONG w = self->bounds.right - self->bounds.left, hgt = self->bounds.bottom - self->bounds.top;
      if (w < 1 || w > 4096) w = 64;
      if (hgt < 1 || hgt > 4096) hgt = 40;
      // The page background with a lighter band, so a capture is visibly not blank.
      std::vector<uint8_t> rgb(size_t(w) * size_t(hgt) * 3, 0x1E);
      // The band covers the middle third: at a height of 40 it fills rows 13 to 25.
      for (LONG y = hgt / 3; y < 2 * hgt / 3; ++y)
        for (LONG x = 0; x < w; ++x) {
          uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
          p[0] = 0x3A, p[1] = 0x7B, p[2] = 0xD5;
        }
      std::vector<uint8_t> png = EncodePngStored(rgb.data(), uint32_t(w), uint32_t(hgt));
      ULONG written = 0;
      HRESULT hr = s->Write(png.data(), ULONG(png.size()), &written);
      // A short write counts as failure too. The call itself has already returned S_OK, so the
      // host learns of it from the completion.
      h->Invoke(SUCCEEDED(hr) && written == png.size() ? S_OK : E_FAIL);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    if (!h) return E_INVALIDARG;
    h->AddRef();
    messageHandlers_.push_back(h);
    if (t) t->value = INT64(messageHandlers_.size());
    return S_OK;
  }
  NI_REMOVE(remove_WebMessageReceived)
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2UnusedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
  NI_GETBOOL(get_CanGoBack)
  NI_GETBOOL(get_CanGoForward)
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR,
                                                             ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  NI_ADD(add_NewWindowRequested)
  NI_REMOVE(remove_NewWindowRequested)
  NI_ADD(add_DocumentTitleChanged)
  NI_REMOVE(remove_DocumentTitleChanged)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  NI_ADD(add_ContainsFullScreenElementChanged)
  NI_REMOVE(remove_ContainsFullScreenElementChanged)
  NI_GETBOOL(get_ContainsFullScreenElement)
  NI_ADD(add_WebResourceRequested)
  NI_REMOVE(remove_WebResourceRequested)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, int) override { return E_NOTIMPL; }
  NI_ADD(add_WindowCloseRequested)
  NI_REMOVE(remove_WindowCloseRequested)

  // Raises NavigationStarting; a navigation nobody cancels becomes the current document.
  bool StartNavigation(const std::wstring& uri) {
    if (closed) return false;
    Log("navigationStarting", uri);
    NavigationArgs* args = new NavigationArgs(uri, ++navigationId_);
    // A handler may register another one while it runs, which can reallocate the member vector;
    // the loop therefore walks a copy. Handlers added that way are first called for the next
    // event.
    std::vector<ICoreWebView2NavigationStartingEventHandler*> handlers = navigationHandlers_;
    for (auto* h : handlers) h->Invoke(this, args);
    // Read before Release, which destroys the arguments unless a handler kept a reference.
    bool cancelled = args->Cancelled();
    args->Release();
    if (cancelled) {
      Log("cancelled", uri);
      return false;
    }
    source_ = uri;
    // A cancelled navigation does not get this far, so the program waits for a document that was
    // allowed. While it runs, g_programView is set, so its own navigate lines do not start it
    // over.
    if (!g_programView) StartProgram();
    return true;
  }

  void PostMessageFromPage(const std::wstring& text, bool isString) {
    if (closed) return;
    WebMessageArgs* args = new WebMessageArgs(source_, text, isString);
    std::vector<ICoreWebView2WebMessageReceivedEventHandler*> handlers = messageHandlers_;
    for (auto* h : handlers) h->Invoke(this, args);
    args->Release();
  }

 private:
  void StartProgram() {
    std::wstring path = Engine()->programPath;
    if (path.empty()) return;
    g_program.clear();
    std::string text = ReadWholeFile(path), line;
    // Runs one past the end so that a last line without a line feed is stored as well. A carriage
    // return before the line feed is removed, so files with either line ending give the same
    // program.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '#') g_program.push_back(line);
        line.clear();
      } else {
        line += text[i];
      }
    }
    g_programLine = 0;
    g_programView = this;
    AddRef();  // released when the program ends
    // The first line runs from a timer, after the navigation that started the program has returned
    // to the message loop.
    SetTimer(Engine()->window, kProgramTimer, 1, nullptr);
  }

  std::wstring source_ = L"about:blank";
  UINT64 navigationId_ = 0;
  std::vector<ICoreWebView2WebMessageReceivedEventHandler*> messageHandlers_;
  std::vector<ICoreWebView2NavigationStartingEventHandler*> navigationHandlers_;
};

// Runs program lines until one asks to wait; a timer on the engine window resumes it.
void RunProgramStep() {
  WebView* view = g_programView;
  if (!view) return;
  while (g_programLine < g_program.size()) {
    // Closing the view ends the program early; the end is then logged and the reference dropped
    // just as after the last line.
    if (view->closed) break;
    std::string line = g_program[g_programLine];
    // A loop, because conditions can be nested: "ifarg a ifnotarg b post x" loses one condition
    // per pass and leaves "post x" if both hold.
    while (line.rfind("ifarg ", 0) == 0 || line.rfind("ifnotarg ", 0) == 0) {
      // The third character tells the two apart: a in ifarg, n in ifnotarg.
      bool want = line[2] == 'a';
      size_t wordStart = line.find(' ') + 1, wordEnd = line.find(' ', wordStart);
      std::wstring word = FromUtf8(line.substr(wordStart, wordEnd - wordStart));
      bool has = std::wstring(GetCommandLineW()).find(word) != std::wstring::npos;
      // An unmet condition, or one with no command behind it, leaves an empty line that is skipped
      // below. The word matches anywhere in the command line, even inside a longer argument.
      line = wordEnd == std::string::npos || has != want ? std::string() : line.substr(wordEnd + 1);
    }
    if (line.empty()) {
      ++g_programLine;
      continue;
    }
    size_t space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (verb == "wait") {
      // Advanced before returning, because the timer resumes at g_programLine and would otherwise
      // repeat this wait.
      ++g_programLine;
      SetTimer(Engine()->window, kProgramTimer, UINT(atoi(rest.c_str())) + 1, nullptr);
      return;
    }
    if (verb == "waitfor" || verb == "waitforlong") {
      // The deadline is set on the first pass and kept over the polls that follow, which come back
      // to this same line about every 10 ms.
      if (g_waitforDeadline == 0) g_waitforDeadline = GetTickCount() + (verb == "waitfor" ? 5000 : 120000);
      // The search covers the whole log, so a line written before the wait began also satisfies
      // it, and the text must be in the log's escaped form. The signed difference keeps working
      // when the tick count wraps: with the deadline at 0x100 and the clock at 0xFFFFFF00 it is
      // -512, so the wait goes on.
      if (ReadWholeFile(Engine()->logPath).find(rest) == std::string::npos &&
          LONG(GetTickCount() - g_waitforDeadline) < 0) {
        SetTimer(Engine()->window, kProgramTimer, 10, nullptr);
        return;
      }
      // Found and timed out both lead here. The program goes on with the next line in either case,
      // so a test has to check the log to tell them apart.
      g_waitforDeadline = 0;
      ++g_programLine;
      continue;
    }
    // Advanced before the command runs, since that can call into the host's handlers. The timer is
    // set after they return, so a handler that runs its own message loop, such as a dialog, does
    // not move the program on. An unknown verb does nothing.
    ++g_programLine;
    if (verb == "post") view->PostMessageFromPage(FromUtf8(rest), true);
    else if (verb == "postjson") view->PostMessageFromPage(FromUtf8(rest), false);
    else if (verb == "navigate") view->StartNavigation(FromUtf8(rest));
    // Each step is its own message, like separate tasks of a page.
    SetTimer(Engine()->window, kProgramTimer, 1, nullptr);
    return;
  }
  Log("program-done", L"");
  // Cleared before Release, which may destroy the view.
  g_programView = nullptr;
  view->Release();
}

// ---------------------------------------------------------------------------------------------------
// Controller and environment.

class Controller : public ComObject<ICoreWebView2Controller> {
 public:
  // The controller keeps the view's initial reference and gives it up in its destructor. A view
  // that the host, a posted closure or the program still holds outlives the controller.
  explicit Controller(HWND parent) : ComObject(kIID_Controller), parent_(parent), view_(new WebView()) {}
  ~Controller() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
    if (!out) return E_POINTER;
    *out = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible_ = v;
    Log("visible", v ? L"1" : L"0");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    if (!out) return E_POINTER;
    *out = view_->bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    // Kept in the view because captures take their size from it.
    view_->bounds = r;
    // Four numbers of at most 11 characters, three spaces and the terminator need 48 characters,
    // so 96 are enough.
    wchar_t text[96];
    wsprintfW(text, L"%ld %ld %ld %ld", r.left, r.top, r.right, r.bottom);
    Log("bounds", text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  NI_ADD(add_ZoomFactorChanged)
  NI_REMOVE(remove_ZoomFactorChanged)
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return E_NOTIMPL; }
  NI_ADD(add_MoveFocusRequested)
  NI_REMOVE(remove_MoveFocusRequested)
  NI_ADD(add_GotFocus)
  NI_REMOVE(remove_GotFocus)
  NI_ADD(add_LostFocus)
  NI_REMOVE(remove_LostFocus)
  NI_ADD(add_AcceleratorKeyPressed)
  NI_REMOVE(remove_AcceleratorKeyPressed)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
    if (!out) return E_POINTER;
    *out = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Closing twice is allowed and logged once. The view is marked closed but not released here.
    if (!view_->closed) Log("close", L"");
    view_->closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Here the controller has been created and delivered, and the host fails only when it asks for
    // the view.
    if (Engine()->fail == L"corewebview") return E_FAIL;
    view_->AddRef();
    *out = view_;
    return S_OK;
  }

 private:
  HWND parent_;
  WebView* view_;
  BOOL visible_ = FALSE;
};

class Environment : public ComObject<ICoreWebView2Environment> {
 public:
  Environment() : ComObject(kIID_Environment) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_INVALIDARG;
    // Fails the call itself, so no completion follows. The "controller" switch below accepts the
    // call and reports the failure through the handler instead, as happens for a parent that is
    // not a window.
    if (Engine()->fail == L"controllercall") return E_FAIL;
    auto h = Hold(handler);
    if (Engine()->fail == L"controller" || !IsWindow(parent)) {
      Post([h] { h->Invoke(E_FAIL, nullptr); });
      return S_OK;
    }
    Post([h, parent] {
      Controller* c = new Controller(parent);
      h->Invoke(S_OK, c);
      // Drops the creator's reference. A host that did not add its own in the handler loses the
      // controller here.
      c->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = CoString(L"0.0.1.0 stand-in");
    return S_OK;
  }
  NI_ADD(add_NewBrowserVersionAvailable)
  NI_REMOVE(remove_NewBrowserVersionAvailable)
};

}  // namespace

// Entry point of the engine, exported under its plain name. It reads the switches anew on each
// call, so a later call changes them for objects that already exist as well.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL unknownFlag, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  EngineState* e = Engine();
  e->logPath = EnvW(L"NIMBUS_STANDIN_LOG");
  e->programPath = EnvW(L"NIMBUS_STANDIN_PROGRAM");
  e->fail = EnvW(L"NIMBUS_STANDIN_FAIL");
  wchar_t text[64];
  wsprintfW(text, L"%d %d", int(unknownFlag), runtimeType);
  // Logged before the checks below, so the attempt shows up even when the handler is null or the
  // call is made to fail. The log path must have been read by then.
  Log("create", std::wstring(text) + L" " + (userDataFolder ? userDataFolder : L"(null)"));
  if (!handler) return E_INVALIDARG;
  // The window has to exist before the first Post below. It is created on the calling thread,
  // which therefore must run a message loop to get the completion.
  if (e->fail == L"export" || !EnsureEngineWindow()) return E_FAIL;
  auto h = Hold(handler);
  if (e->fail == L"environment") {
    Post([h] { h->Invoke(E_FAIL, nullptr); });
    return S_OK;
  }
  Post([h] {
    Environment* env = new Environment();
    h->Invoke(S_OK, env);
    env->Release();
  });
  return S_OK;
}

// The answer is no in every case, so COM does not unload the module while its window procedure,
// timer or posted work may still be called.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return S_FALSE; }
