// The win.* bridge methods: with a custom frame the page draws the caption, so it moves, resizes,
// minimises, maximises and closes the native window through these, over an NWindowOps object that the
// application supplies.
#pragma once
#include "NWebShell.h"

class NWindowOps {
 public:
  virtual ~NWindowOps() {}
  // Edge 0 moves the window by its caption; 1..8 resize by l, r, t, b, tl, tr, bl, br.
  virtual bool BeginDrag(i32 edge) = 0;
  virtual bool Minimize() = 0;
  virtual bool ToggleMaximize() = 0;
  virtual bool Close() = 0;
  virtual bool Ready() = 0;  // the page has rendered; the window may be shown
  virtual bool HasNativeChrome() = 0;
};

enum NWindowMethodFlags {
  kWindowMethodsNoMax = 1,    // leave out win.max
  kWindowMethodsNoReady = 2,  // leave out win.ready
};

// Registers win.drag, win.min, win.max, win.close, win.resize, win.ready, win.chrome and app.checkUpdate.
void RegisterWindowMethods(NWebShell* shell, NWindowOps* ops, i32 flags);
// The code of the "edge" member ("l" 1 ... "br" 8) written exactly as "edge":"..."; -1 otherwise.
i32 ParseEdgeName(const char* args);

// The ops of handlers registered with a null user pointer (RegisterWindowMethods sets them).
void SetDefaultWindowOps(NWindowOps* ops);

void HandleWinDrag(const char* args, NBridgeReply* reply, void* user);
void HandleWinMin(const char* args, NBridgeReply* reply, void* user);
void HandleWinMax(const char* args, NBridgeReply* reply, void* user);
void HandleWinClose(const char* args, NBridgeReply* reply, void* user);
void HandleWinReady(const char* args, NBridgeReply* reply, void* user);
void HandleWinChrome(const char* args, NBridgeReply* reply, void* user);
void HandleWinResize(const char* args, NBridgeReply* reply, void* user);
