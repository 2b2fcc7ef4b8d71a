/*
 * Hosts one browser engine view in a native window. Start finds and loads the engine library,
 * creates a message-only window and asks for an environment; the environment's completion asks for
 * a controller, whose completion stores the view, connects the events and reports ready. NWebView
 * and the engine's handler objects share a counted NWebViewHost, so a late callback still finds
 * valid memory, and a closing flag with a generation number tells it that its start is over.
 * PostToUiThread and Close meet under the host's lock, which decides whether a closure is queued
 * or refused.
 */
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <initializer_list>
#include <new>

#include "NClasses/NFileHandle.h"
#include "NClasses/NLog.h"
#include "NClasses/NMemory.h"
#include "NClasses/NUtfConvert.h"
#include "NClasses/NWideText.h"
#include "NWebView.h"
#include "NWebView2Abi.h"
#include "NimbusUI/NWinProc.h"

// Allocated as zeroed memory without a constructor call, so every field must be valid as all zero
// bits, and a new field that needs more has to be set in NWebView's constructor. NWebView holds
// one count and each handler created with a host holds another.
struct NWebViewHost {
  HWND parent;
  HWND messageWindow;
  // Both pointers are owned references, set by the controller's completion and released by Close.
  // Until then they are null, and calls that need them do nothing or return false.
  ICoreWebView2Controller* controller;
  ICoreWebView2* webView;
  NWebMessageCallback onMessage;
  void* messageUser;
  NWebReadyCallback onReady;
  void* readyUser;
  u8 starting, ready, closing, devTools, keepExternalDrop, oleInitialized, comInitialized;
  NNavigationStartingCallback onNavigation;
  void* navigationUser;
  NString documentScript;
  NString lastError;
  // Remembered even when no controller exists yet and applied once it does. A width or height
  // below 1 at that moment means the parent's whole client area.
  i32 x, y, width, height;
  volatile i32 refs;
  // Raised by Start, by Close and when a controller request is refused. Handlers keep the number
  // they were created with and compare.
  volatile i32 generation;
  // Guards messageWindow and the closing flag against threads that post closures.
  CRITICAL_SECTION lock;
};

namespace {

const wchar_t kClientStateKeys[2][120] = {
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"};
const i32 kPathUnits = 520;  // every path is cut at 519 units

// Loaded by the first successful Start and kept for later views. It is freed again only when the
// creation export is missing.
HMODULE g_engine = nullptr;
volatile i32 g_dataDirLock = 0;
NString g_dataDir;

// Allocated by PostToUiThread and freed by the window procedure after the call, or by the poster
// when the message could not be queued.
struct NClosureRecord {
  NPostedClosure function;
  void* argument;
};

void HostAddRef(NWebViewHost* h) { AtomicIncrement(&h->refs); }

// The last holder may be an engine handler released long after NWebView is gone, so nothing here
// may rely on the NWebView object.
void HostRelease(NWebViewHost* h) {
  if (AtomicDecrement(&h->refs) != 0) return;
  DeleteCriticalSection(&h->lock);
  StringRelease(&h->documentScript);
  StringRelease(&h->lastError);
  MemFree(h);
}

void SetError(NWebViewHost* h, const char* text) { StringAssignCStr(&h->lastError, text); }

NString WideToText(const wchar_t* w) { return WideZToUtf8(reinterpret_cast<const wchar16*>(w)); }

// UTF-8 to UTF-16 for a browser call; bad bytes become U+FFFD. Null when memory runs out.
NWString TextToWide(const char* text) {
  if (!text) return WStringNull();
  return Utf8ToUtf16(text, i32(strlen(text)));
}

// Joins up to three parts, skips null ones, and always ends the text with a zero. With capacity 4,
// "ab" and "cd" give "abc": three units and the terminator. Text that does not fit is cut without
// notice.
void CopyBounded(wchar_t* out, i32 capacity, const wchar_t* a, const wchar_t* b = nullptr, const wchar_t* c = nullptr) {
  i32 n = 0;
  for (const wchar_t* part : {a, b, c}) {
    if (!part) continue;
    for (; *part && n < capacity - 1; ++part) out[n++] = *part;
  }
  out[n] = 0;
}

bool IsExistingFile(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Adds a separator only when the path lacks one. The x64 folder is fixed, so only a 64-bit process
// can load the library found here.
void AppendEngineDllPath(wchar_t* path, i32 capacity) {
  i32 n = lstrlenW(path);
  wchar_t tail[kPathUnits];
  const wchar_t* sep = (n > 0 && (path[n - 1] == L'\\' || path[n - 1] == L'/')) ? L"" : L"\\";
  CopyBounded(tail, kPathUnits, path, sep, L"EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  CopyBounded(path, capacity, tail);
}

// Leaves an empty string on every failure, so callers may ignore the result and test the first
// character.
bool ReadRegString(HKEY key, const wchar_t* name, wchar_t* out, DWORD units, bool allowExpand) {
  DWORD type = 0, bytes = units * sizeof(wchar_t);
  out[0] = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes) != ERROR_SUCCESS) {
    out[0] = 0;
    return false;
  }
  if (type != REG_SZ && !(allowExpand && type == REG_EXPAND_SZ)) {
    out[0] = 0;
    return false;
  }
  // Registry text need not end with a zero. The count of units read is used to add one, and a
  // value that fills the whole buffer loses its last unit to make room.
  DWORD count = bytes / sizeof(wchar_t);
  if (count >= units) count = units - 1;
  out[count] = 0;
  return true;
}

bool KnownFolder(REFKNOWNFOLDERID id, wchar_t* out) {
  PWSTR path = nullptr;
  bool ok = SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path;
  if (ok) CopyBounded(out, kPathUnits, path);
  // Freed whether or not the call succeeded, as the shell function requires.
  if (path) CoTaskMemFree(path);
  return ok;
}

// Searches two key paths, each in the machine hive and then the user hive. For each key the folder
// recorded there is tried first, then the recorded version under the usual install folders. A path
// is returned only if the library file exists, so a stale entry leads on to the next candidate.
bool FindRuntime(wchar_t* out, i32 capacity) {
  static const GUID kProgramFilesX86 = {0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};
  static const GUID kProgramFiles = {0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
  static const GUID kLocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
  out[0] = 0;
  for (const wchar_t* keyPath : kClientStateKeys) {
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      HKEY key;
      if (RegOpenKeyExW(hive, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
      wchar_t folder[kPathUnits], version[128];
      ReadRegString(key, L"EBWebView", folder, kPathUnits, false);
      ReadRegString(key, L"pv", version, 128, false);
      RegCloseKey(key);
      if (folder[0]) {
        wchar_t candidate[kPathUnits];
        CopyBounded(candidate, kPathUnits, folder);
        AppendEngineDllPath(candidate, kPathUnits);
        if (IsExistingFile(candidate)) {
          CopyBounded(out, capacity, candidate);
          return true;
        }
      }
      // An empty or all-zero version marks a runtime that is not installed, so no path is built
      // from it.
      if (!version[0] || lstrcmpW(version, L"0.0.0.0") == 0) continue;
      const GUID* machineOrder[3] = {&kProgramFilesX86, &kProgramFiles, &kLocalAppData};
      // A per-user install normally lies under the local application data folder, so that base
      // comes first for the user hive; for the machine hive it comes last.
      const GUID* userOrder[3] = {&kLocalAppData, &kProgramFilesX86, &kProgramFiles};
      const GUID** order = hive == HKEY_LOCAL_MACHINE ? machineOrder : userOrder;
      for (int i = 0; i < 3; ++i) {
        wchar_t base[kPathUnits], candidate[kPathUnits];
        if (!KnownFolder(*order[i], base)) continue;
        CopyBounded(candidate, kPathUnits, base, L"\\Microsoft\\EdgeWebView\\Application\\", version);
        AppendEngineDllPath(candidate, kPathUnits);
        if (IsExistingFile(candidate)) {
          CopyBounded(out, capacity, candidate);
          return true;
        }
      }
    }
  }
  return false;
}

// From "C:\Apps\My Tool.v2.exe" the name starts after the last backslash and ends before the last
// dot, leaving "My Tool.v2". The space and the inner dot are dropped, giving "MyToolv2". The
// output stops at 120 units, so the buffer needs 121.
void SafeCallSanitised(wchar_t* out, const wchar_t* exePath) {
  // The executable's file name without its last extension, only letters, digits, "-" and "_".
  const wchar_t* name = exePath;
  for (const wchar_t* p = exePath; *p; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  const wchar_t* dot = nullptr;
  for (const wchar_t* p = name; *p; ++p)
    if (*p == L'.') dot = p;
  i32 n = 0;
  for (const wchar_t* p = name; *p && p != dot && n < 120; ++p) {
    wchar_t c = *p;
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'_')
      out[n++] = c;
  }
  out[n] = 0;
}

NWString ComputeDataDir() {
  wchar_t folder[kPathUnits];
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) temp[0] = 0;
  CopyBounded(folder, kPathUnits, temp, L"NimbusWebView");
  wchar_t exe[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH + 1);
  // A path that was cut fills the buffer and returns 261, which fails this test, and the folder
  // then keeps its name without the program's.
  if (length >= 1 && length <= 259) {
    exe[length] = 0;
    wchar_t name[121];
    SafeCallSanitised(name, exe);
    if (name[0]) {
      wchar_t joined[kPathUnits];
      CopyBounded(joined, kPathUnits, folder, L"_", name);
      CopyBounded(folder, kPathUnits, joined);
    }
  }
  wchar_t lockPath[kPathUnits];
  CopyBounded(lockPath, kPathUnits, folder, L"\\EBWebView\\lockfile");
  if (GetFileAttributesW(lockPath) != INVALID_FILE_ATTRIBUTES) {
    // Share mode 0 asks for sole use, so the open fails with a sharing violation while another
    // process holds the lock file. A leftover file that nobody holds opens normally and the folder
    // is used again.
    HANDLE h = CreateFileW(lockPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    } else {
      DWORD error = GetLastError();
      if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        wchar_t pid[16], joined[kPathUnits];
        // Gives this process a folder of its own, for example "NimbusWebView_MyToolv2_4321". A
        // process id has at most 10 digits, so with the underscore and the terminator 12 of the 16
        // units are used.
        wsprintfW(pid, L"_%lu", GetCurrentProcessId());
        CopyBounded(joined, kPathUnits, folder, pid);
        CopyBounded(folder, kPathUnits, joined);
      }
    }
  }
  return WStringFromWCStr(reinterpret_cast<const wchar16*>(folder));
}

// ---------------------------------------------------------------------------------------------------
// COM callback objects: the interface's vtable (QueryInterface, AddRef, Release, Invoke) then the
// destructor, an atomic count starting at 1, the one interface implemented, and a counted host.

template <class Interface>
class NComHandler : public Interface {
 public:
  NComHandler(const GUID& iid, NWebViewHost* host) : iid_(iid), host_(host) {
    if (host_) HostAddRef(host_);
  }
  // The interface's slots are laid out first and this destructor comes after them, so the engine
  // still finds Invoke in slot 3. Being virtual, it also runs the derived class's cleanup when
  // Release calls it.
  virtual ~NComHandler() {
    if (host_) HostRelease(host_);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (SameIid(riid, kIID_IUnknownWv2) || SameIid(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(AtomicIncrement(&refs_)); }
  // The object came from MemAlloc in NewHandler, so it is destroyed by hand and returned to
  // MemFree; a plain delete would use the wrong allocator.
  ULONG STDMETHODCALLTYPE Release() override {
    i32 n = AtomicDecrement(&refs_);
    if (n == 0) {
      this->~NComHandler();
      MemFree(this);
    }
    return ULONG(n);
  }

 protected:
  // A callback of a closed host, or of an earlier start, is stale.
  bool Stale(i32 generation) const {
    // The first Start makes the generation 1, Close makes it 2 and a second Start makes it 3 and
    // clears the closing flag. A callback still carrying 1 is then rejected by the number alone.
    return !host_ || host_->closing || AtomicLoad(&host_->generation) != generation;
  }
  volatile i32 refs_ = 1;
  GUID iid_;
  NWebViewHost* host_;
};

// The new object has one count, owned by the caller. Callers pass it to the engine, which takes
// its own count, and then release theirs.
template <class T, class... Args>
T* NewHandler(Args... args) {
  void* memory = MemAlloc(sizeof(T));
  return memory ? new (memory) T(args...) : nullptr;
}

void Ready(NWebViewHost* h, bool ok) {
  if (h->onReady) h->onReady(ok, h->readyUser);
}

class NAddScriptCompletedHandler : public NComHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> {
 public:
  NAddScriptCompletedHandler() : NComHandler(kIID_AddScriptCompletedHandler, nullptr) {}
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT, LPCWSTR) override { return S_OK; }
};

class NWebMessageHandler : public NComHandler<ICoreWebView2WebMessageReceivedEventHandler> {
 public:
  explicit NWebMessageHandler(NWebViewHost* h) : NComHandler(kIID_WebMessageReceivedHandler, h) {}
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) override {
    NWebViewHost* h = host_;
    if (h->closing || !h->onMessage || !args) return S_OK;
    LPWSTR text = nullptr;
    // Only string messages count; anything else the page posts is not a bridge message.
    if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) {
      if (text) CoTaskMemFree(text);
      return S_OK;
    }
    // The text is converted and the engine's copy freed before the callback, which gets a pointer
    // that is valid only until it returns.
    NString utf8 = WideToText(text);
    CoTaskMemFree(text);
    h->onMessage(StringData(&utf8), h->messageUser);
    StringRelease(&utf8);
    return S_OK;
  }
};

class NNavigationStartingHandler : public NComHandler<ICoreWebView2NavigationStartingEventHandler> {
 public:
  explicit NNavigationStartingHandler(NWebViewHost* h) : NComHandler(kIID_NavigationStartingHandler, h) {}
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) override {
    NWebViewHost* h = host_;
    if (h->closing || !h->onNavigation || !args) return S_OK;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri)) || !uri) {
      if (uri) CoTaskMemFree(uri);
      return S_OK;
    }
    NString utf8 = WideToText(uri);
    CoTaskMemFree(uri);
    // Must happen before Invoke returns, since the engine reads the decision then.
    if (h->onNavigation(StringData(&utf8), h->navigationUser)) args->put_Cancel(TRUE);
    StringRelease(&utf8);
    return S_OK;
  }
};

class NControllerCompletedHandler : public NComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> {
 public:
  NControllerCompletedHandler(NWebViewHost* h, i32 generation)
      : NComHandler(kIID_ControllerCompletedHandler, h), generation_(generation) {}
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) override {
    NWebViewHost* h = host_;
    // Nobody will own this late controller, so it is closed here. The starting flag is left alone
    // because it may already belong to a newer start.
    if (Stale(generation_)) {
      if (controller) controller->Close();
      return S_OK;
    }
    h->starting = 0;
    if (FAILED(result) || !controller) {
      SetError(h, "CreateCoreWebView2Controller failed");
      Ready(h, false);
      return S_OK;
    }
    // The engine lends the controller only for this call. The added count is the one that Close
    // releases.
    controller->AddRef();
    h->controller = controller;
    ICoreWebView2* webView = nullptr;
    if (FAILED(controller->get_CoreWebView2(&webView)) || !webView) {
      controller->Close();
      controller->Release();
      h->controller = nullptr;
      SetError(h, "get_CoreWebView2 failed");
      Ready(h, false);
      return S_OK;
    }
    h->webView = webView;
    ICoreWebView2Settings* settings = nullptr;
    // Failure to get the settings is tolerated: the view then runs with the engine's defaults.
    if (SUCCEEDED(webView->get_Settings(&settings)) && settings) {
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_AreDevToolsEnabled(h->devTools ? TRUE : FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
      settings->Release();
    }
    EventRegistrationToken token;
    // The view holds this handler and the handler holds the host, which holds the view. Only Close
    // breaks that circle, by releasing the view, so it must run before NWebView gives up its
    // count.
    if (auto* handler = NewHandler<NWebMessageHandler>(h)) {
      webView->add_WebMessageReceived(handler, &token);
      handler->Release();
    }
    if (auto* handler = NewHandler<NNavigationStartingHandler>(h)) {
      webView->add_NavigationStarting(handler, &token);
      handler->Release();
    }
    // Registered before the ready callback, so that a page loaded from that callback already gets
    // the script.
    if (StringLength(&h->documentScript) > 0) {
      NWString script = TextToWide(StringData(&h->documentScript));
      if (auto* handler = NewHandler<NAddScriptCompletedHandler>()) {
        if (WStringData(&script))
          webView->AddScriptToExecuteOnDocumentCreated(reinterpret_cast<LPCWSTR>(WStringData(&script)), handler);
        handler->Release();
      }
      WStringRelease(&script);
    }
    RECT bounds = {h->x, h->y, h->x + h->width, h->y + h->height};
    if (h->width < 1 || h->height < 1) GetClientRect(h->parent, &bounds);
    controller->put_Bounds(bounds);
    controller->put_IsVisible(TRUE);
    h->ready = 1;
    // Comes last because the callback may navigate or even close the view; no host field is used
    // after it.
    Ready(h, true);
    return S_OK;
  }

 private:
  i32 generation_;
};

// Second step of a start. It passes its own generation on to the controller's handler, so closing
// at any point between the two steps makes both stale.
class NEnvCompletedHandler : public NComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
 public:
  NEnvCompletedHandler(NWebViewHost* h, i32 generation)
      : NComHandler(kIID_EnvironmentCompletedHandler, h), generation_(generation) {}
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) override {
    NWebViewHost* h = host_;
    if (Stale(generation_)) return S_OK;
    if (FAILED(result) || !environment) {
      h->starting = 0;
      SetError(h, "create environment failed");
      Ready(h, false);
      return S_OK;
    }
    auto* handler = NewHandler<NControllerCompletedHandler>(h, generation_);
    if (!handler) {
      h->starting = 0;
      SetError(h, "out of memory");
      Ready(h, false);
      return S_OK;
    }
    HRESULT hr = environment->CreateCoreWebView2Controller(h->parent, handler);
    handler->Release();
    if (FAILED(hr)) {
      // A refused request never completes: report the end of the start now, and retire this start's
      // generation so that a completion arriving after all is ignored.
      AtomicIncrement(&h->generation);
      h->starting = 0;
      SetError(h, "CreateCoreWebView2Controller failed");
      Ready(h, false);
    }
    return S_OK;
  }

 private:
  i32 generation_;
};

// Owns the stream from construction on and releases it once, either in Invoke or in the destructor
// when Invoke never ran. A capture that finishes after Close makes no callback.
class NCapturePreviewHandler : public NComHandler<ICoreWebView2CapturePreviewCompletedHandler> {
 public:
  NCapturePreviewHandler(NWebViewHost* h, i32 generation, IStream* stream, const char* path, NCaptureCallback cb,
                         void* user)
      : NComHandler(kIID_CapturePreviewCompletedHandler, h),
        generation_(generation),
        stream_(stream),
        path_(StringFromCStr(path)),
        callback_(cb),
        user_(user) {}
  ~NCapturePreviewHandler() override {
    if (stream_) stream_->Release();
    StringRelease(&path_);
  }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result) override {
    if (Stale(generation_)) {
      if (stream_) stream_->Release();
      stream_ = nullptr;
      return S_OK;
    }
    bool ok = false;
    if (SUCCEEDED(result) && stream_) ok = WriteStreamToFile();
    stream_->Release();
    stream_ = nullptr;
    if (callback_) callback_(ok, user_);
    return S_OK;
  }

 private:
  bool WriteStreamToFile() {
    HGLOBAL memory = nullptr;
    if (FAILED(GetHGlobalFromStream(stream_, &memory)) || !memory) return false;
    STATSTG stat = {};
    // The memory block can be larger than what was written, so the stream's own length wins when
    // it is smaller: 5000 bytes in a block of 8192 give 5000.
    u64 size = GlobalSize(memory);
    if (SUCCEEDED(stream_->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart < size) size = stat.cbSize.QuadPart;
    // An empty image counts as failure. The upper limit keeps the size within the signed 32-bit
    // count that the file write reports.
    if (size < 1 || size > 0x7FFFFFFFull) return false;
    const void* bytes = GlobalLock(memory);
    if (!bytes) return false;
    NByteArray data = BytesFromData(bytes, u32(size));
    GlobalUnlock(memory);
    // A short copy means memory ran out, and nothing is written then.
    if (BytesSize(&data) != size) {
      BytesRelease(&data);
      return false;
    }
    NFileHandle file;
    FileHandleInit(&file);
    if (!FileOpenWrite(&file, StringData(&path_), kFileCreateAlways)) {
      BytesRelease(&data);
      return false;
    }
    i32 written = 0;
    // Success needs every byte on disk; a partial write reports false.
    bool ok = FileWriteAll(&file, data, &written) && u64(written) == size;
    FileHandleClose(&file);
    return ok;
  }
  i32 generation_;
  IStream* stream_;
  NString path_;
  NCaptureCallback callback_;
  void* user_;
};

// ---------------------------------------------------------------------------------------------------

LRESULT CALLBACK AsyncMsgWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kWebViewClosureMessage) {
    auto* record = reinterpret_cast<NClosureRecord*>(lp);
    if (record) {
      record->function(record->argument);
      MemFree(record);
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Runs every closure still queued for the window, so posted work always releases what it holds.
void DrainAndDestroy(HWND window) {
  if (!window) return;
  MSG msg;
  // The filter takes only closure messages of this window and leaves the thread's other messages
  // queued. Destroying the window first would discard them together with their records.
  while (PeekMessageW(&msg, window, kWebViewClosureMessage, kWebViewClosureMessage, PM_REMOVE))
    AsyncMsgWindowProc(window, msg.message, msg.wParam, msg.lParam);
  DestroyWindow(window);
}

// Uninitialises only when this host initialised COM, because each successful CoInitializeEx needs
// exactly one matching call on the same thread.
void UndoCom(NWebViewHost* h) {
  if (h->comInitialized) {
    CoUninitialize();
    h->comInitialized = 0;
  }
}

}  // namespace

bool FindWebView2Runtime(NString* enginePath) {
  wchar_t path[1024];
  bool found = FindRuntime(path, 1024);
  if (enginePath) {
    // The old value is released first, so the caller must pass an initialised string.
    StringRelease(enginePath);
    *enginePath = found ? WideToText(path) : StringNull();
  }
  return found;
}

NString ComputeWebViewDataDir() {
  NWString w = ComputeDataDir();
  NString dir = WideToUtf8(&w);
  WStringRelease(&w);
  return dir;
}

NString DefaultWebViewDataDir() {
  // The lock covers the computation too, so two threads asking at once get the same folder. The
  // caller receives a copy and must release it.
  SpinLock(&g_dataDirLock);
  if (StringLength(&g_dataDir) == 0) g_dataDir = ComputeWebViewDataDir();
  NString copy = StringCopy(&g_dataDir);
  SpinUnlock(&g_dataDirLock);
  return copy;
}

NWebView::NWebView() {
  host = static_cast<NWebViewHost*>(MemCalloc(1, sizeof(NWebViewHost)));
  if (!host) return;
  host->refs = 1;
  host->keepExternalDrop = 1;
  InitializeCriticalSection(&host->lock);
}

NWebView::~NWebView() {
  if (!host) return;
  // Drops the engine's objects and so breaks the reference circle; HostRelease alone would leave
  // the host alive.
  Close();
  HostRelease(host);
  host = nullptr;
}

void NWebView::SetMessageCallback(NWebMessageCallback callback, void* user) {
  if (!host) return;
  host->onMessage = callback;
  host->messageUser = user;
}

void NWebView::SetReadyCallback(NWebReadyCallback callback, void* user) {
  if (!host) return;
  host->onReady = callback;
  host->readyUser = user;
}

void NWebView::SetNavigationStartingCallback(NNavigationStartingCallback callback, void* user) {
  if (!host) return;
  host->onNavigation = callback;
  host->navigationUser = user;
}

void NWebView::SetDevToolsEnabled(bool enabled) {
  if (host) host->devTools = enabled ? 1 : 0;
}

// True means only that the environment was requested; the ready callback reports the end. False
// means that this start has failed and no callback follows from it. The error paths below undo
// what was set up before them, so Start can be tried again.
bool NWebView::Start(void* parent, const char* userDataFolder, const char* documentScript) {
  NWebViewHost* h = host;
  if (!h) return false;
  if (!parent) {
    SetError(h, "null parent hwnd");
    return false;
  }
  // One start at a time: a pending or running view has to be closed first.
  if (h->starting || h->controller || h->webView) return false;
  AtomicIncrement(&h->generation);
  h->closing = 0;
  h->parent = static_cast<HWND>(parent);
  if (documentScript) StringAssignCStr(&h->documentScript, documentScript);

  if (!h->comInitialized) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE means that COM was already initialised on this thread. It still counts as a success
    // that needs its own CoUninitialize. A thread in another apartment mode is refused and needs
    // none.
    if (hr == S_OK || hr == S_FALSE) {
      h->comInitialized = 1;
    } else {
      SetError(h, hr == RPC_E_CHANGED_MODE ? "COM thread must be STA (RPC_E_CHANGED_MODE)" : "CoInitializeEx failed");
      return false;
    }
  }
  if (!g_engine) {
    wchar_t path[1024];
    if (!FindRuntime(path, 1024)) {
      SetError(h, "WebView2 runtime not installed");
      UndoCom(h);
      return false;
    }
    g_engine = LoadLibraryW(path);
    if (!g_engine) {
      SetError(h, "LoadLibrary(EmbeddedBrowserWebView.dll) failed");
      UndoCom(h);
      return false;
    }
  }
  auto create =
      ProcAs<NCreateWebViewEnvironmentInternal>(GetProcAddress(g_engine, "CreateWebViewEnvironmentWithOptionsInternal"));
  if (!create) {
    SetError(h, "engine export missing (runtime changed?)");
    // Forgets the library, so the next Start searches and loads again.
    FreeLibrary(g_engine);
    g_engine = nullptr;
    UndoCom(h);
    return false;
  }

  wchar_t folder[kPathUnits];
  if (userDataFolder) {
    NWString w = TextToWide(userDataFolder);
    CopyBounded(folder, kPathUnits, reinterpret_cast<const wchar_t*>(WStringData(&w)));
    WStringRelease(&w);
  } else {
    NString dir = DefaultWebViewDataDir();
    NWString w = Utf8ToWide(&dir);
    CopyBounded(folder, kPathUnits, reinterpret_cast<const wchar_t*>(WStringData(&w)));
    WStringRelease(&w);
    StringRelease(&dir);
  }
  // The result is ignored because the call also fails when the folder already exists, which is the
  // normal case after the first run.
  CreateDirectoryW(folder, nullptr);

  h->starting = 1;
  EnterCriticalSection(&h->lock);
  // A window left from a start that failed later, in a completion handler, is used again.
  if (!h->messageWindow) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    // The class belongs to the process, so a second view finds it registered and skips this.
    if (!GetClassInfoExW(instance, L"NimbusWV2AsyncMsg", &wc)) {
      wc = {};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = AsyncMsgWindowProc;
      wc.hInstance = instance;
      wc.lpszClassName = L"NimbusWV2AsyncMsg";
      RegisterClassExW(&wc);
    }
    h->messageWindow = CreateWindowExW(0, L"NimbusWV2AsyncMsg", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                                       nullptr);
  }
  LeaveCriticalSection(&h->lock);

  // The window is taken out of the host under the lock, so no thread can post to it any more, and
  // the closures already queued are run before it is destroyed.
  auto failStart = [h](const char* error) {
    h->starting = 0;
    EnterCriticalSection(&h->lock);
    HWND window = h->messageWindow;
    h->messageWindow = nullptr;
    LeaveCriticalSection(&h->lock);
    DrainAndDestroy(window);
    SetError(h, error);
    UndoCom(h);
    return false;
  };
  auto* handler = NewHandler<NEnvCompletedHandler>(h, AtomicLoad(&h->generation));
  if (!handler) return failStart("out of memory");
  HRESULT hr = create(TRUE, 0, folder, nullptr, handler);
  handler->Release();
  if (FAILED(hr)) return failStart("CreateWebViewEnvironmentWithOptionsInternal failed");
  return true;
}

void NWebView::Navigate(const char* url) {
  if (!host || !host->webView || !url) return;
  NWString w = TextToWide(url);
  // A null result means that memory ran out during conversion, and the call is dropped.
  if (WStringData(&w)) host->webView->Navigate(reinterpret_cast<LPCWSTR>(WStringData(&w)));
  WStringRelease(&w);
}

void NWebView::NavigateToString(const char* html) {
  if (!host || !host->webView || !html) return;
  NWString w = TextToWide(html);
  if (WStringData(&w)) host->webView->NavigateToString(reinterpret_cast<LPCWSTR>(WStringData(&w)));
  WStringRelease(&w);
}

void NWebView::ExecuteScript(const char* script) {
  if (!host || !host->webView || !script) return;
  NWString w = TextToWide(script);
  if (WStringData(&w)) host->webView->ExecuteScript(reinterpret_cast<LPCWSTR>(WStringData(&w)), nullptr);
  WStringRelease(&w);
}

void NWebView::SetBounds(i32 x, i32 y, i32 width, i32 height) {
  if (!host) return;
  host->x = x;
  host->y = y;
  host->width = width;
  host->height = height;
  if (host->controller) host->controller->put_Bounds(RECT{x, y, x + width, y + height});
}

bool NWebView::PostToUiThread(NPostedClosure function, void* argument) {
  NWebViewHost* h = host;
  if (!h || !function) return false;
  bool posted = false;
  // The test and the post happen under one lock. Close therefore either sees this message in its
  // drain or has already removed the window, and the post is refused. True thus means that the
  // closure will be run if the UI thread lives on to process or drain it.
  EnterCriticalSection(&h->lock);
  if (!h->closing && h->messageWindow) {
    auto* record = static_cast<NClosureRecord*>(MemAlloc(sizeof(NClosureRecord)));
    if (record) {
      record->function = function;
      record->argument = argument;
      posted = PostMessageW(h->messageWindow, kWebViewClosureMessage, 0, reinterpret_cast<LPARAM>(record)) != FALSE;
      if (!posted) MemFree(record);
    }
  }
  LeaveCriticalSection(&h->lock);
  return posted;
}

bool NWebView::CapturePreview(const char* path, NCaptureCallback callback, void* user) {
  NWebViewHost* h = host;
  if (!h || !h->webView || !path || !*path) return false;
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return false;
  auto* handler = NewHandler<NCapturePreviewHandler>(h, AtomicLoad(&h->generation), stream, path, callback, user);
  if (!handler) {
    // Without a handler nobody else owns the stream. After this point the handler releases it,
    // also when the request fails.
    stream->Release();
    return false;
  }
  HRESULT hr = h->webView->CapturePreview(kWv2CapturePng, stream, handler);
  handler->Release();
  return SUCCEEDED(hr);
}

NString NWebView::LastError() const { return host ? StringCopy(&host->lastError) : StringNull(); }

bool NWebView::HasCoreWebView() const { return host && host->webView; }

bool NWebView::IsReady() const { return host && host->ready; }

void NWebView::Close() {
  NWebViewHost* h = host;
  if (!h) return;
  EnterCriticalSection(&h->lock);
  h->closing = 1;
  AtomicIncrement(&h->generation);
  HWND window = h->messageWindow;
  h->messageWindow = nullptr;
  LeaveCriticalSection(&h->lock);
  h->starting = 0;
  // Outside the lock, because closures run here: one that waits for a thread stuck in
  // PostToUiThread would otherwise never return.
  DrainAndDestroy(window);
  if (h->webView) {
    h->webView->Release();
    h->webView = nullptr;
  }
  if (h->controller) {
    // The controller is shut down before its last reference goes. COM is left only after both
    // objects are released, since their release still needs the apartment.
    h->controller->Close();
    h->controller->Release();
    h->controller = nullptr;
  }
  if (h->oleInitialized) {
    OleUninitialize();
    h->oleInitialized = 0;
  }
  UndoCom(h);
  h->ready = 0;
}

bool NWebView::RuntimeInstalled() {
  wchar_t path[1024];
  return FindRuntime(path, 1024) && IsExistingFile(path);
}

// Reads the same keys in the same order as FindRuntime but does not look for the library file, so
// a version reported here does not prove that the engine can be loaded. Returns null when no key
// holds a usable version.
NString NWebView::InstalledRuntimeVersion() {
  for (const wchar_t* keyPath : kClientStateKeys) {
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      HKEY key;
      if (RegOpenKeyExW(hive, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
      wchar_t version[128];
      bool ok = ReadRegString(key, L"pv", version, 128, true);
      RegCloseKey(key);
      if (ok && version[0] && lstrcmpW(version, L"0.0.0.0") != 0) return WideToText(version);
    }
  }
  return StringNull();
}
