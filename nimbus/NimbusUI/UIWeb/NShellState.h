// The web shell's state, shared by the shell and its bridge (not for other users).
#pragma once
#include "NBridgeMethods.h"
#include "NClasses/NMutex.h"
#include "NScriptQueue.h"
#include "NWebShell.h"
#include "NWebView.h"

// Lets a wake-up that arrives after the shell is gone do nothing: the shell holds one reference and every
// posted wake-up one more; `shell` is null once the shell is closed or destroyed.
struct NShellAnchor {
  volatile i32 refs;
  NMutex mutex;
  NWebShell* shell;
};

struct NShellState {
  NWebView webView;
  NBridgeMethodTable methods;
  NShellReadyCallback onReady;
  void* readyUser;
  NShellNavigationHook navigationHook;
  void* navigationUser;
  NString lastError;
  u32 uiThread;
  u8 trusted;
  NScriptQueue scripts;
  NShellAnchor* anchor;
  // The page the program itself navigated to; only it (or a document the program wrote) is trusted.
  NString ownPage;
  u8 ownIsHtml;
};
