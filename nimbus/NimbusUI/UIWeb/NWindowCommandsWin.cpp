// Puts the win.* methods and the update check on a shell's bridge.
#include "NUpdateCheck.h"
#include "NWindowCommands.h"

// With null ops the methods are still registered; their handlers fall back to the default, and
// while that is null too they skip the window action.
void RegisterWindowMethods(NWebShell* shell, NWindowOps* ops, i32 flags) {
  if (!shell) return;
  // One default serves the whole process, so the latest call replaces it.
  SetDefaultWindowOps(ops);
  shell->RegisterMethod("win.drag", HandleWinDrag, ops);
  shell->RegisterMethod("win.min", HandleWinMin, ops);
  if (!(flags & kWindowMethodsNoMax)) shell->RegisterMethod("win.max", HandleWinMax, ops);
  shell->RegisterMethod("win.close", HandleWinClose, ops);
  shell->RegisterMethod("win.resize", HandleWinResize, ops);
  if (!(flags & kWindowMethodsNoReady)) shell->RegisterMethod("win.ready", HandleWinReady, ops);
  shell->RegisterMethod("win.chrome", HandleWinChrome, ops);
  shell->RegisterMethod("app.checkUpdate", HandleCheckUpdate, nullptr);
}
