/*
 * Connects a web view to the program: it starts the view inside a host window, loads the program's
 * own pages and passes page messages and navigation events to the NWebShell behind it. Loading a
 * page records its address and a trusted flag, and a navigation that starts later works the flag
 * out again from that record. Scripts given on the UI thread run at once; those from other threads
 * wait in a queue, and a message posted to the UI thread flushes it. A counted anchor ties that
 * message to the shell. Attach must succeed and the view must report ready before a page can load.
 */
#include <windows.h>

#include <new>

#include "NBridgeText.h"
#include "NClasses/NClock.h"
#include "NClasses/NCondition.h"
#include "NClasses/NLog.h"
#include "NClasses/NMemory.h"
#include "NShellState.h"
#include "NimbusUI/NUIWindow.h"

namespace {

const char kNotFoundHtml[] = "<body style='font:14px sans-serif;padding:40px'>web/index.html not found</body>";

// The shell holds one count from its constructor and each posted wake-up holds another. Whoever
// brings the count to 0 frees the anchor, so a caller must not touch it after giving up its count.
void AnchorRelease(NShellAnchor* anchor) {
  if (AtomicDecrement(&anchor->refs) != 0) return;
  MutexDestroy(&anchor->mutex);
  MemFree(anchor);
}

void AnchorPoint(NShellAnchor* anchor, NWebShell* shell) {
  if (!anchor) return;
  MutexLock(&anchor->mutex);
  anchor->shell = shell;
  MutexUnlock(&anchor->mutex);
}

// Runs on the UI thread from the web view's message-only window.
void AnchorWake(void* argument) {
  auto* anchor = static_cast<NShellAnchor*>(argument);
  // The mutex stays locked during the flush, so AnchorPoint on another thread waits and the shell
  // cannot be detached halfway through.
  MutexLock(&anchor->mutex);
  if (anchor->shell) anchor->shell->FlushScripts();
  MutexUnlock(&anchor->mutex);
  AnchorRelease(anchor);
}

NShellState* StateOf(void* user) {
  auto* shell = static_cast<NWebShell*>(user);
  return shell ? shell->state : nullptr;
}

void OnWebMessage(const char* text, void* user) {
  if (auto* shell = static_cast<NWebShell*>(user)) shell->HandleWebMessage(text);
}

// HTML given as a string has no address of its own, so a blank or data address counts as ours
// while ownIsHtml is set. These are prefix tests: "about:blank#top" matches the first 11
// characters.
bool OwnsPage(NShellState* s, const char* url) {
  if (s->ownIsHtml)
    return strncmp(url, "about:blank", 11) == 0 || strncmp(url, "data:", 5) == 0;
  return IsSamePage(StringData(&s->ownPage), url);
}

bool OnNavigationStarting(const char* url, void* user) {
  NShellState* s = StateOf(user);
  if (!s) return false;
  // A cancelled navigation returns before the flag is touched, because the current page stays and
  // must keep its own value.
  if (s->navigationHook && s->navigationHook(url, s->navigationUser)) return true;
  // A page the program did not open itself (a link, a dropped file, a redirect) gets no bridge, even
  // when its address has a trusted form.
  s->trusted = IsTrustedUrl(url) && OwnsPage(s, url) ? 1 : 0;
  return false;
}

void OnWebViewReady(bool ok, void* user) {
  NShellState* s = StateOf(user);
  if (!s) return;
  if (!ok) StringAssignCStr(&s->lastError, "web backend failed to start");
  if (s->onReady) s->onReady(ok, s->readyUser);
}

// The script queue's wake-up: one posted message that flushes on the UI thread, holding the anchor so
// that it does nothing once the shell is gone.
bool WakeUiThread(void* target) {
  NShellState* s = StateOf(target);
  NShellAnchor* anchor = s ? s->anchor : nullptr;
  if (!anchor) return false;
  AtomicIncrement(&anchor->refs);
  if (s->webView.PostToUiThread(AnchorWake, anchor)) return true;
  AnchorRelease(anchor);
  return false;
}

// Has no null check because FlushScripts, which passes this function on, has already tested the
// state.
void RunInPage(void* target, const char* script) { StateOf(target)->webView.ExecuteScript(script); }

// Screenshot mode's process-wide state.
volatile bool* g_shotDone = nullptr;
// Shared by the whole process, so only one capture may be pending: a second would replace the path
// and flag of the first.
NString g_shotPath;

void OnScreenshotDone(bool ok, void*) {
  LogWrite(kLogDebug, "NPrintf", "NWebShellWin.cpp", __LINE__, "shot: %s (%s)\n", StringData(&g_shotPath),
           ok ? "ok" : "failed");
  if (g_shotDone) *g_shotDone = true;
}

}  // namespace

NWebShell::NWebShell() {
  void* memory = MemCalloc(1, sizeof(NShellState));
  state = memory ? new (memory) NShellState() : nullptr;
  if (!state) return;
  NShellState* s = state;
  s->uiThread = CurrentThreadId();
  s->trusted = 1;
  // The queue keeps this pointer, as do the callbacks below, so the shell must stay at one address
  // for its whole life.
  ScriptQueueInit(&s->scripts, WakeUiThread, this);
  auto* anchor = static_cast<NShellAnchor*>(MemCalloc(1, sizeof(NShellAnchor)));
  if (anchor) {
    anchor->refs = 1;
    MutexInit(&anchor->mutex);
    anchor->shell = this;
  }
  // May be null when memory ran out. WakeUiThread then returns false, and queued scripts wait for
  // the next flush made on the UI thread.
  s->anchor = anchor;
  s->webView.SetMessageCallback(OnWebMessage, this);
  s->webView.SetReadyCallback(OnWebViewReady, this);
  s->webView.SetNavigationStartingCallback(OnNavigationStarting, this);
}

NWebShell::~NWebShell() {
  NShellState* s = state;
  if (!s) return;
  DetachReplies();
  DetachReplies();
  Close();
  ClearScriptQueue();
  if (s->anchor) {
    AnchorPoint(s->anchor, nullptr);
    AnchorRelease(s->anchor);
    s->anchor = nullptr;
  }
  ScriptQueueRelease(&s->scripts);
  StringRelease(&s->lastError);
  StringRelease(&s->ownPage);
  BridgeMethodsRelease(&s->methods);
  // The state was built by placement new in MemCalloc memory, so its destructor is called by hand
  // before MemFree.
  s->~NShellState();
  MemFree(s);
  state = nullptr;
}

void NWebShell::SetReadyCallback(NShellReadyCallback callback, void* user) {
  if (!state) return;
  state->onReady = callback;
  state->readyUser = callback ? user : nullptr;
}

void NWebShell::SetNavigationHook(NShellNavigationHook hook, void* user) {
  if (!state) return;
  state->navigationHook = hook;
  state->navigationUser = hook ? user : nullptr;
}

void NWebShell::SetDevToolsEnabled(bool enabled) {
  if (state) state->webView.SetDevToolsEnabled(enabled);
}

bool NWebShell::Attach(NUIWindow* window) {
  NShellState* s = state;
  if (!s) return false;
  s->uiThread = CurrentThreadId();
  // Close pointed the anchor at nothing; a shell attached again needs it back, or wake-ups would
  // flush nothing.
  AnchorPoint(s->anchor, this);
  if (!window) {
    StringAssignCStr(&s->lastError, "null host window");
    return false;
  }
  if (!s->webView.Start(window->GetHwnd(), nullptr, BridgePageScript())) {
    NString error = s->webView.LastError();
    StringAssign(&s->lastError, &error);
    StringRelease(&error);
    return false;
  }
  return true;
}

void NWebShell::Navigate(const char* url) {
  NShellState* s = state;
  if (!s || !url) return;
  // These three fields are set before the view is told to navigate, because OnNavigationStarting
  // compares the new address with them.
  s->trusted = IsTrustedUrl(url) ? 1 : 0;
  StringAssignCStr(&s->ownPage, url);
  s->ownIsHtml = 0;
  s->webView.Navigate(url);
}

void NWebShell::LoadHtml(const char* html) {
  NShellState* s = state;
  if (!s || !html) return;
  s->trusted = 1;
  s->ownIsHtml = 1;
  s->webView.NavigateToString(html);
}

void NWebShell::PostScript(const char* script) {
  NShellState* s = state;
  if (!s || !script || !*script) return;
  if (CurrentThreadId() == s->uiThread) {
    // Older scripts queued by other threads go first, so this one cannot overtake them.
    FlushScripts();
    s->webView.ExecuteScript(script);
    return;
  }
  ScriptQueuePush(&s->scripts, script);
}

void NWebShell::FlushScripts() {
  if (state) ScriptQueueFlush(&state->scripts, RunInPage, this);
}

void NWebShell::ClearScriptQueue() {
  if (state) ScriptQueueClear(&state->scripts);
}

void NWebShell::SetBounds(i32 x, i32 y, i32 width, i32 height) {
  NShellState* s = state;
  if (!s) return;
  if (CurrentThreadId() == s->uiThread) FlushScripts();
  s->webView.SetBounds(x, y, width, height);
}

bool NWebShell::CapturePreview(const char* path, NShellCaptureCallback callback, void* user) {
  return state && state->webView.CapturePreview(path, callback, user);
}

NString NWebShell::LastError() const { return state ? StringCopy(&state->lastError) : StringNull(); }

NString NWebShell::RuntimeVersion() const { return NWebView::InstalledRuntimeVersion(); }

bool NWebShell::RuntimePresent() { return NWebView::RuntimeInstalled(); }

bool NWebShell::IsTrusted() const { return state && state->trusted; }

void NWebShell::Close() {
  NShellState* s = state;
  if (!s) return;
  DetachReplies();
  // Must come before the web view closes: that step runs the wake-ups still queued, and with no
  // shell in the anchor they only drop their counts.
  AnchorPoint(s->anchor, nullptr);
  ClearScriptQueue();
  s->webView.Close();
}

void SyncWebViewBounds(NUIWindow* window, NWebShell* shell, i32* lastWidth, i32* lastHeight) {
  if (!window || !shell || !lastWidth || !lastHeight) return;
  i32 w = 0, h = 0;
  window->GetClientSize(&w, &h);
  // A minimised window reports 0 by 0, which is skipped without changing the last size. With 800
  // by 600 stored, restoring to 800 by 600 does nothing, while 1024 by 600 is stored and sent on.
  if (w <= 0 || h <= 0 || (w == *lastWidth && h == *lastHeight)) return;
  *lastWidth = w;
  *lastHeight = h;
  shell->SetBounds(0, 0, w, h);
}

// Meant to be called repeatedly: it returns true only for the one call that loads something, and
// the loaded flag blocks later ones.
bool LoadStartPage(NWebShell* shell, bool ready, bool* loaded, const char* pagePath, const char* notFoundHtml) {
  if (!shell || !shell->state || !ready || !loaded || *loaded) return false;
  *loaded = true;
  if (!pagePath || !*pagePath) {
    shell->LoadHtml(notFoundHtml ? notFoundHtml : kNotFoundHtml);
    return true;
  }
  NString url = StartPageUrl(pagePath, MonotonicMs());
  shell->Navigate(StringData(&url));
  StringRelease(&url);
  return true;
}

bool PumpMessages(NMessageHook hook, void* user) {
  MSG msg;
  // The null window takes messages for every window of this thread, including the view's
  // message-only window, so this loop also delivers posted script flushes. True means WM_QUIT was
  // met and the caller should stop.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return true;
    if (hook) hook(&msg, user);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return false;
}

void CaptureScreenshot(NWebShell* shell, const char* path, volatile bool* done) {
  g_shotDone = done;
  StringAssignCStr(&g_shotPath, path);
  if (!shell || !shell->CapturePreview(path, OnScreenshotDone, nullptr)) {
    LogWrite(kLogDebug, "NPrintf", "NWebShellWin.cpp", __LINE__, "shot: capture not started (%s)\n",
             path ? path : "");
    // Set on failure too, so that a caller waiting on the flag does not wait for a callback that
    // will not come.
    if (done) *done = true;
  }
}
