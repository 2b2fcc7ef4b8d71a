// Our own declarations of the browser engine's COM interfaces: only the base interface of each family,
// with the published interface identifiers and every slot in its published order (methods we never call
// keep their place so the later slots line up). Shared by the web-view host and the test engine in tools/.
#pragma once
#include <windows.h>
#include <objidl.h>
#include <eventtoken.h>
#include <string.h>

// Declared ahead because handlers and interfaces name each other: a completion handler takes an
// environment pointer, and the environment's own method takes a handler pointer. A pointer to an
// incomplete type is enough for both.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;

// Interfaces the host never uses; only their pointers appear in slots.
typedef IUnknown ICoreWebView2WebResourceResponse;
// These aliases are all the same type to the compiler, so it will not notice one being passed for
// another. That does no harm in slots that are only placeholders, but a slot that comes into use
// needs a real interface declaration first.
typedef IUnknown ICoreWebView2HttpRequestHeaders;
typedef IUnknown ICoreWebView2DevToolsProtocolEventReceiver;
typedef IUnknown ICoreWebView2UnusedHandler;

// The underlying type is fixed to int so that a value fills the same four bytes as the format
// parameter of CapturePreview, to which it converts without a cast.
enum NWv2CapturePreviewFormat : int { kWv2CapturePng = 0, kWv2CaptureJpeg = 1 };

// Interface identifiers.
constexpr GUID kIID_IUnknownWv2 = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// A handler identifier is what our own callback object must recognise in QueryInterface.
// NWebViewWin.cpp passes the matching one to NComHandler, which answers to it and to IUnknown and
// refuses everything else. A wrong digit here would make the object deny its own interface.
constexpr GUID kIID_EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
// The host in NWebViewWin.cpp gets its environment, controller, view and settings as typed
// pointers from calls, so it never asks for them by identifier. An object that implements one of
// these interfaces does need the value.
constexpr GUID kIID_Environment = {0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
constexpr GUID kIID_ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
constexpr GUID kIID_Controller = {0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
constexpr GUID kIID_CoreWebView2 = {0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
constexpr GUID kIID_Settings = {0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
constexpr GUID kIID_WebMessageReceivedHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
constexpr GUID kIID_WebMessageReceivedArgs = {
    0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
constexpr GUID kIID_NavigationStartingHandler = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
constexpr GUID kIID_NavigationStartingArgs = {
    0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
constexpr GUID kIID_AddScriptCompletedHandler = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
constexpr GUID kIID_ExecuteScriptCompletedHandler = {
    0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
constexpr GUID kIID_CapturePreviewCompletedHandler = {
    0x697E05E9, 0x3D8F, 0x45FA, {0x96, 0xF4, 0x8F, 0xFE, 0x1E, 0xDE, 0xDA, 0xF5}};
// The options object passed (or not) to the engine's creation export.
constexpr GUID kIID_EnvironmentOptions = {
    0x2FDE08A8, 0x1E9A, 0x4766, {0x8C, 0x05, 0x95, 0xA9, 0xCE, 0xB9, 0xD1, 0xC5}};

// A GUID is 4 + 2 + 2 + 8 = 16 bytes with no padding between its fields, so comparing raw bytes is
// the same as comparing values.
inline bool SameIid(REFIID a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }

// Completion and event handlers: one Invoke in slot 3.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // IUnknown fills slots 0 to 2, which makes Invoke slot 3. The environment pointer is borrowed
  // for the length of the call; a handler that wants to keep it must call AddRef. It may be null
  // when result is a failure, so both are tested.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  // Same rule for the controller: NControllerCompletedHandler calls AddRef before storing it, and
  // a late call closes the controller instead of keeping it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  // An event handler returns S_OK even when it ignores the event, and unlike a completion handler
  // it is invoked again for each later event. The args object belongs to the engine, so its values
  // are read during the call.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // The id names the registered script and is what RemoveScriptToExecuteOnDocumentCreated would
  // take. The host never removes its script, so its handler ignores both arguments.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR resultJson) = 0;
};
struct ICoreWebView2CapturePreviewCompletedHandler : IUnknown {
  // Carries only a result, no data: the image is already in the stream that was handed to
  // CapturePreview, so the handler must hold that stream itself.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result) = 0;
};

// The order of the declarations is the binary contract. Each virtual method takes the next vtable
// slot, so inserting, removing or moving one shifts all that follow and calls land in the wrong
// function. Do not add a virtual destructor, which would take a slot, nor two methods of the same
// name, since the Microsoft compiler may place overloads in another order than written.
struct ICoreWebView2Environment : IUnknown {
  // The returned HRESULT covers only the request. The controller, or the reason there is none,
  // arrives later through the handler, so a caller has to deal with failure in both places.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reason,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  // A string returned through LPWSTR* is allocated by the engine and must be freed by the caller
  // with CoTaskMemFree. The same holds for the other LPWSTR* results in these interfaces.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2UnusedHandler* handler,
                                                                   EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;  // 7
};

// The controller owns the view's place in the window: bounds, visibility, focus and lifetime. Page
// content is reached through the ICoreWebView2 that get_CoreWebView2 returns. The slot numbers in
// the margin let you check the count: 3 for the first method, 25 for the last.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // RECT holds edges, not a size. A view at 10, 20 that is 300 wide and 200 high is passed as left
  // 10, top 20, right 310, bottom 220.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;  // 6: by value, as the ABI passes it
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2UnusedHandler* h, EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2UnusedHandler* h, EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2UnusedHandler* h, EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2UnusedHandler* h, EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2UnusedHandler* h,
                                                              EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken t) = 0;  // 20
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Shuts the view down, which dropping references does not promise, so the host calls Close first
  // and Release after it.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                      // 24
  // Hands out a counted reference of its own. The host stores it beside the controller and must
  // release both.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webView) = 0;  // 25
};

// Getters and setters alternate, so each getter has an odd slot and its setter the next even one:
// developer tools are read through 11 and written through 12. The values are BOOL, four bytes
// wide; declaring a getter with C++ bool would let the engine write past a one-byte variable.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) = 0;
  // Applied while the controller is being set up, from the devTools field of the host. A change to
  // that field afterwards does not reach a running view.
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) = 0;  // 20
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  // Fails when the page posted something other than a string, and the host uses that failure to
  // drop the message. get_WebMessageAsJson in the slot before it would accept any value, but would
  // deliver a string with quotes and escapes.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;  // 5
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Takes effect only while the event is being handled, so the decision to cancel has to be made
  // before Invoke returns. This is why the navigation callback gives its answer as a return value.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;  // 9
};

// The view itself, with 58 methods in slots 3 to 60. On a 64-bit build a slot is 8 bytes, so
// add_WebMessageReceived in slot 34 is read at offset 272 of the vtable; one missing placeholder
// above it would make that call reach slot 33 instead.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Both navigation methods only start a load. The outcome shows up in events, first in
  // NavigationStarting, where the load can still be cancelled.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                // 5
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;       // 6
  // Writes a token that the matching remove method takes back by value. The host removes no
  // handler, so it lets the token go and relies on the view's release to drop the handlers.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                           EventRegistrationToken* t) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2UnusedHandler* h, EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2UnusedHandler* h, EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2UnusedHandler* h, EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2UnusedHandler* h,
                                                            EventRegistrationToken* t) = 0;  // 15
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) = 0;
  // Uses the same handler type as add_NavigationStarting but reports frames inside a page. The
  // host registers only the one in slot 7, so navigations of inner frames do not pass through its
  // callback.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                                EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2UnusedHandler* h,
                                                                 EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken t) = 0;  // 20
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2UnusedHandler* h,
                                                            EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2UnusedHandler* h,
                                                            EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2UnusedHandler* h, EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) = 0;  // 26
  // The script runs in each document created from then on, before the page's own scripts, but not
  // in one that is already loaded. It therefore has to be registered before the first navigation.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  // Returns before the script has run. The handler may be null when the result is not wanted,
  // which is how the host calls it.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
  // The stream is filled later, so it has to stay alive until the handler is invoked. The format
  // is a plain int and takes a NWv2CapturePreviewFormat value.
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, IStream* stream,
                                                   ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;  // 30
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  // The highest slot that NWebViewWin.cpp calls. The slots below here matter to an object that
  // implements the interface, which must fill them all, and keep the count right if a later method
  // comes into use.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                           EventRegistrationToken* t) = 0;  // 34
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR params,
                                                               ICoreWebView2UnusedHandler* h) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;  // 40
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR event, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2UnusedHandler* h,
                                                           EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2UnusedHandler* h,
                                                             EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;  // 48
  // VARIANT appears only behind a pointer, so its layout has no influence on this slot.
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2UnusedHandler* h,
                                                                         EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2UnusedHandler* h,
                                                             EventRegistrationToken* t) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2UnusedHandler* h,
                                                             EventRegistrationToken* t) = 0;
  // Slot 60 closes the base interface. Newer engine methods live in separate derived interfaces
  // reached through QueryInterface, so nothing may be appended here.
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken t) = 0;  // 60
};

// The engine library's creation export (looked up by its plain name).
typedef HRESULT(STDMETHODCALLTYPE* NCreateWebViewEnvironmentInternal)(
    BOOL unknownFlag, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
