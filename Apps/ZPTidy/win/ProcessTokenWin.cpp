/*
 * Reads the user, session and elevation from a process's access token. ReadUser serves both the
 * full set of facts and the SID text, and the token handle is closed as soon as the queries are
 * done.
 */
#include <windows.h>
#include <sddl.h>
#include <string.h>

#include "NClasses/NUtfConvert.h"
#include "ProcessToken.h"

namespace {

// TOKEN_USER with room for the largest SID.
union TokenUserBuffer {
  // Holds just a pointer to the SID; the system puts the SID's bytes behind it in the same buffer.
  TOKEN_USER user;
  BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

bool ReadUser(HANDLE token, NTokenFacts* out) {
  TokenUserBuffer buffer;
  DWORD used = 0;
  if (!GetTokenInformation(token, TokenUser, &buffer, sizeof buffer, &used) || !IsValidSid(buffer.user.User.Sid)) {
    return false;
  }
  DWORD length = GetLengthSid(buffer.user.User.Sid);
  if (length > sizeof out->sid) return false;
  memset(out->sid, 0, sizeof out->sid);
  memcpy(out->sid, buffer.user.User.Sid, length);
  return true;
}

}  // namespace

bool ReadTokenFacts(void* process, NTokenFacts* out) {
  memset(out, 0, sizeof *out);
  HANDLE token = nullptr;
  if (!OpenProcessToken(static_cast<HANDLE>(process), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD session = 0;
  DWORD used = 0;
  // Stops at the first failure, which can leave out partly filled, so the facts count only when
  // true is returned.
  bool ok = ReadUser(token, out) &&
            GetTokenInformation(token, TokenSessionId, &session, sizeof session, &used) &&
            GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &used);
  CloseHandle(token);
  out->session = session;
  out->elevated = elevation.TokenIsElevated != 0;
  return ok;
}

// A zeroed SID is not valid, so two records whose user was not read do not match.
bool SameTokenUser(const NTokenFacts* a, const NTokenFacts* b) {
  return IsValidSid(const_cast<u8*>(a->sid)) && IsValidSid(const_cast<u8*>(b->sid)) &&
         EqualSid(const_cast<u8*>(a->sid), const_cast<u8*>(b->sid));
}

NString ProcessUserSidText() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return StringNull();
  NTokenFacts facts;
  bool ok = ReadUser(token, &facts);
  CloseHandle(token);
  wchar_t* text = nullptr;
  if (!ok || !ConvertSidToStringSidW(facts.sid, &text)) return StringNull();
  // The length is passed in bytes, two for each UTF-16 unit.
  NString out = Utf16ToUtf8(reinterpret_cast<const wchar16*>(text), static_cast<i32>(wcslen(text)) * 2);
  LocalFree(text);
  return out;
}
