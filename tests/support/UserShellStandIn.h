// Stand-ins for what the program asks the system about the user's desktop shell, so that every way a
// launch for the user can go runs under Wine, which has no shell window and runs every process elevated,
// as one user, in one session. The program's own imports are pointed at the stand-ins (ImportPatch.h);
// while no answers are set they pass every call to the system.
#pragma once
#include <windows.h>

struct UserShellAnswers {
  HWND shellWindow = nullptr;  // what GetShellWindow answers
  DWORD shellProcess = 0;      // the process whose token answers change below
  int elevated = -1;           // its token's TokenElevation: -1 as the system says, else 0 or 1
  bool otherUser = false;      // its token's TokenUser names another account
  bool otherSession = false;   // its token's TokenSessionId is another session
  DWORD laterProcess = 0;      // set: GetWindowThreadProcessId names this process for shellWindow from
                               // the second call on (the window changed hands)
};

// What the stand-ins were asked since the answers were set.
struct UserShellQueries {
  int shellWindow = 0;   // GetShellWindow calls
  int windowOwner = 0;   // GetWindowThreadProcessId calls about shellWindow
  int shellToken = 0;    // GetTokenInformation calls about a token of shellProcess
};

// Installs the answers (aborts when the stand-ins cannot be installed); Reset gives the system's back.
void SetUserShellForTests(const UserShellAnswers& answers);
void ResetUserShellForTests();
UserShellQueries UserShellQueriesForTests();
