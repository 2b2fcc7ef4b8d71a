// NWebShell: one NWebView joined to the JavaScript bridge. Created before the window is shown, attached to
// the host window, it loads the start page, keeps the view at the window's size, decides whether the page
// shown may use the bridge, and runs scripts in the page from any thread through a queue that wakes the
// UI thread once for many scripts.
// The bridge goes only to the page the program opened itself (the page `Navigate` named, or after
// `LoadHtml` the document it wrote, seen as about:blank or data:), not to every address of a trusted
// form: a trusted host (the local host, a folder of file: pages) can serve other pages as well, and a
// link, a dropped file or a redirect must not carry the bridge's rights over to them.
// The handle must stay at one address from construction to destruction: callbacks, reply records and the
// wake-up anchor keep the handle's address.
#pragma once
#include "NClasses/NString.h"
#include "NScriptQueue.h"

class NUIWindow;
class NWebShell;
struct NShellState;
struct NBridgeReplyRecord;

// The handle of one pending request. The first answer wins; releasing the last reference of a request
// that was never answered answers it with "EDROPPED". Copies may answer and be released on any thread.
class NBridgeReply {
 public:
  NBridgeReply() : record(nullptr) {}
  NBridgeReply(const NBridgeReply& other);             // Copy: shares the record
  NBridgeReply& operator=(const NBridgeReply& other);  // Assign
  ~NBridgeReply() { Release(); }

  // Raw JSON result; null or empty sends null. Text that is not one JSON value is answered as the error
  // "EBADREPLY" instead, so the page's promise still settles.
  void Result(const char* json);
  // A null code sends "EFAIL", a null message an empty text.
  void Error(const char* code, const char* message);
  void Release();
  bool IsEmpty() const { return record == nullptr; }

  NBridgeReplyRecord* record;
};

// Called on the UI thread with the request's "a" object (or "{}"), valid only during the call. The
// handler owns the reference of the handle it is given and releases it before it returns, after
// answering or after copying the handle to answer later.
typedef void (*NBridgeHandler)(const char* args, NBridgeReply* reply, void* user);

struct NBridgeMethod {
  NString name;
  NBridgeHandler handler;
  void* user;
};

constexpr i32 kBridgeMaxMethods = 256;

typedef void (*NShellReadyCallback)(bool ok, void* user);
typedef bool (*NShellNavigationHook)(const char* url, void* user);  // true cancels
typedef void (*NShellCaptureCallback)(bool ok, void* user);

class NWebShell {
 public:
  NWebShell();
  ~NWebShell();
  NWebShell(const NWebShell&) = delete;
  NWebShell& operator=(const NWebShell&) = delete;

  void SetReadyCallback(NShellReadyCallback callback, void* user);
  void SetNavigationHook(NShellNavigationHook hook, void* user);
  void SetDevToolsEnabled(bool enabled);  // before Attach
  bool Attach(NUIWindow* window);
  // The program's own navigation: the page it names becomes the one page the bridge trusts.
  void Navigate(const char* url);
  void LoadHtml(const char* html);
  // Any thread.
  void PostScript(const char* script);
  void FlushScripts();  // UI thread
  void ClearScriptQueue();
  void SetBounds(i32 x, i32 y, i32 width, i32 height);
  bool CapturePreview(const char* path, NShellCaptureCallback callback, void* user);
  NString LastError() const;
  NString RuntimeVersion() const;
  static bool RuntimePresent();
  bool IsTrusted() const;
  void Close();

  // The bridge.
  void RegisterMethod(const char* name, NBridgeHandler handler, void* user);
  void HandleWebMessage(const char* text);
  void EmitEvent(const char* name, const char* dataJson);  // any thread
  void DetachReplies();

  NShellState* state;
};

// The trust rule for a URL by its form: about:blank, file:, app:, zephra:, nimbus:, or http(s) on the
// local host with a valid port.
bool IsTrustedUrl(const char* url);
// True when url is the page `ownPage` names (scheme, host and path; query and fragment ignored; ASCII
// letters without case).
bool IsSamePage(const char* ownPage, const char* url);
// "file:///" and the path with backslashes as "/" and every byte outside A-Z a-z 0-9 - . / : _ ~
// percent-encoded, then "?v=" and the stamp.
NString StartPageUrl(const char* path, u64 stamp);

// Main-loop helpers.
void SyncWebViewBounds(NUIWindow* window, NWebShell* shell, i32* lastWidth, i32* lastHeight);
bool LoadStartPage(NWebShell* shell, bool ready, bool* loaded, const char* pagePath, const char* notFoundHtml);
// hook receives each message (a MSG*) before it is dispatched. True at WM_QUIT, false once the queue is empty.
typedef void (*NMessageHook)(const void* msg, void* user);
bool PumpMessages(NMessageHook hook, void* user);
void CaptureScreenshot(NWebShell* shell, const char* path, volatile bool* done);
