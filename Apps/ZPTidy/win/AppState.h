// The application's process-wide state, touched on the UI thread only (the quit flag is also set by the
// screenshot capture's completion, which the UI thread runs).
#pragma once
#include "NClasses/NString.h"

class NUIWindow;
class NWebShell;

struct AppState {
  volatile bool quit;  // the loop ends at the end of the turn in which it is set
  NUIWindow* window;   // null before creation and after shutdown
  NWebShell* shell;    // null before creation and after shutdown
  u8 webReady;
  u8 devTools;
  u8 windowShown;
  NString shotFile;    // non-empty: screenshot mode
  NString pageId;      // cleared once used
  i64 lastProgressMs;
  // Set at shutdown when a worker or pool thread did not end in time: the process then ends without
  // the teardown that would free what that thread may still touch.
  u8 threadsLeftRunning;
};

extern AppState g_app;
