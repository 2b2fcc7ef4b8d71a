#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "ImportPatch.h"
#include "UserShellStandIn.h"

namespace {

typedef HWND(WINAPI* GetShellWindowFn)();
typedef DWORD(WINAPI* GetWindowThreadProcessIdFn)(HWND, LPDWORD);
typedef BOOL(WINAPI* OpenProcessTokenFn)(HANDLE, DWORD, PHANDLE);
typedef BOOL(WINAPI* GetTokenInformationFn)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);

GetShellWindowFn g_shellWindow;
GetWindowThreadProcessIdFn g_windowOwner;
OpenProcessTokenFn g_openToken;
GetTokenInformationFn g_tokenInformation;

std::mutex g_lock;
bool g_active = false;
UserShellAnswers g_answers;
UserShellQueries g_queries;
HANDLE g_tokens[16];  // tokens handed out for the shell's process while the answers are set
int g_tokenCount = 0;

bool Tracked(HANDLE token) {
  for (int i = 0; i < g_tokenCount; ++i)
    if (g_tokens[i] == token) return true;
  return false;
}

void Untrack(HANDLE token) {
  // The last entry fills the gap, so order is not kept: removing a from a, b, c leaves c, b. One
  // match is all there can be, since a handle is untracked before it is added.
  for (int i = 0; i < g_tokenCount; ++i) {
    if (g_tokens[i] == token) g_tokens[i] = g_tokens[--g_tokenCount];
  }
}

HWND WINAPI StandInGetShellWindow() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_active) return g_shellWindow();
  ++g_queries.shellWindow;
  return g_answers.shellWindow;
}

DWORD WINAPI StandInGetWindowThreadProcessId(HWND window, LPDWORD pid) {
  // The system is asked first, so the thread id returned is the real one even when the process id
  // is replaced below.
  DWORD thread = g_windowOwner(window, pid);
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_active && window && window == g_answers.shellWindow) {
    // The count rises before the test: the first call about the window keeps the real owner and
    // the second is the first to see laterProcess.
    if (++g_queries.windowOwner > 1 && g_answers.laterProcess && pid) *pid = g_answers.laterProcess;
  }
  return thread;
}

BOOL WINAPI StandInOpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  BOOL ok = g_openToken(process, access, token);
  if (!ok || !token) return ok;
  std::lock_guard<std::mutex> hold(g_lock);
  // Closing a token is not seen here, so its value can still be listed when it comes back as the
  // token of another process, which would then get the shell's answers.
  Untrack(*token);  // a handle value the system gave out again
  if (g_active && g_answers.shellProcess && GetProcessId(process) == g_answers.shellProcess && g_tokenCount < 16) {
    g_tokens[g_tokenCount++] = *token;
  }
  return ok;
}

// S-1-5-21-7-7-7-4242: an account that is not the test's.
PSID OtherUserSid() {
  static SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  static PSID sid = nullptr;
  if (!sid) AllocateAndInitializeSid(&nt, 5, 21, 7, 7, 7, 4242, 0, 0, 0, &sid);
  return sid;
}

BOOL WINAPI StandInGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID out, DWORD size,
                                       PDWORD needed) {
  UserShellAnswers answers;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_active || !Tracked(token)) return g_tokenInformation(token, kind, out, size, needed);
    ++g_queries.shellToken;
    // A copy, so that the rest runs without the lock and on one consistent set of answers.
    answers = g_answers;
  }
  if (kind == TokenElevation && answers.elevated >= 0) {
    // Written before the size check, because callers commonly ask with no buffer first to learn
    // the size they need.
    if (needed) *needed = sizeof(TOKEN_ELEVATION);
    if (!out || size < sizeof(TOKEN_ELEVATION)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    static_cast<TOKEN_ELEVATION*>(out)->TokenIsElevated = static_cast<DWORD>(answers.elevated);
    return TRUE;
  }
  if (kind == TokenUser && answers.otherUser) {
    PSID other = OtherUserSid();
    DWORD length = other ? GetLengthSid(other) : 0;
    // The SID lies in the caller's buffer right behind the TOKEN_USER that points to it. With five
    // subauthorities it takes 8 + 5 * 4 = 28 bytes, so a 64-bit program needs 16 + 28 = 44.
    DWORD want = sizeof(TOKEN_USER) + length;
    if (needed) *needed = want;
    if (!other || !out || size < want) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    TOKEN_USER* user = static_cast<TOKEN_USER*>(out);
    user->User.Attributes = 0;
    user->User.Sid = reinterpret_cast<BYTE*>(out) + sizeof(TOKEN_USER);
    return CopySid(length, user->User.Sid, other);
  }
  BOOL ok = g_tokenInformation(token, kind, out, size, needed);
  // One more than the real session, so session 1 reads as 2: different from the real one whatever
  // that is.
  if (ok && kind == TokenSessionId && answers.otherSession && out) ++*static_cast<DWORD*>(out);
  return ok;
}

void* Patch(const char* function, void* replacement, const char* dll, const char* otherDll) {
  // The second library is tried only when the first has no such import to replace; null for it
  // means there is no alternative.
  void* previous = PatchImport(dll, function, replacement);
  if (!previous && otherDll) previous = PatchImport(otherDll, function, replacement);
  if (!previous) {
    // Going on would test the system's answers under the name of the ones asked for.
    fprintf(stderr, "the user shell stand-in could not replace %s\n", function);
    abort();
  }
  return previous;
}

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_shellWindow = reinterpret_cast<GetShellWindowFn>(
        Patch("GetShellWindow", reinterpret_cast<void*>(StandInGetShellWindow), "user32.dll", nullptr));
    g_windowOwner = reinterpret_cast<GetWindowThreadProcessIdFn>(Patch(
        "GetWindowThreadProcessId", reinterpret_cast<void*>(StandInGetWindowThreadProcessId), "user32.dll", nullptr));
    g_openToken = reinterpret_cast<OpenProcessTokenFn>(
        Patch("OpenProcessToken", reinterpret_cast<void*>(StandInOpenProcessToken), "advapi32.dll", "kernel32.dll"));
    g_tokenInformation = reinterpret_cast<GetTokenInformationFn>(Patch(
        "GetTokenInformation", reinterpret_cast<void*>(StandInGetTokenInformation), "advapi32.dll", "kernel32.dll"));
  });
}

}  // namespace

void SetUserShellForTests(const UserShellAnswers& answers) {
  Install();
  std::lock_guard<std::mutex> hold(g_lock);
  g_answers = answers;
  g_queries = UserShellQueries();
  // Handles recorded under earlier answers must not get the new ones; a token counts only if
  // opened after this call.
  g_tokenCount = 0;
  g_active = true;
}

// The imports stay patched and pass calls through; the counts stay readable until the next set.
void ResetUserShellForTests() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_active = false;
  g_tokenCount = 0;
}

UserShellQueries UserShellQueriesForTests() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_queries;
}
