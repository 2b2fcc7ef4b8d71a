/*
 * Patches the program's imports for registry key security and DPAPI with functions that answer
 * from state the tests set, or pass the call to the system when nothing is set. Each setter
 * installs the patches first, once per process, and they stay in place; going back to the system's
 * answers only clears the state. The descriptor and its size are guarded by a mutex, while the
 * flags and counters are read and changed with interlocked calls.
 */
#include <windows.h>
#include <dpapi.h>
#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "ImportPatch.h"
#include "KeyStoreStandIn.h"

namespace {

typedef LONG(WINAPI* RegGetKeySecurityFn)(HKEY, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, LPDWORD);
typedef BOOL(WINAPI* ProtectFn)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);
typedef BOOL(WINAPI* UnprotectFn)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);

RegGetKeySecurityFn g_systemSecurity;
ProtectFn g_systemProtect;
UnprotectFn g_systemUnprotect;
std::mutex g_lock;
PSECURITY_DESCRIPTOR g_descriptor;  // self-relative, from the SDDL set; null: the system's answer
ULONG g_descriptorSize;
volatile LONG g_answered;
volatile LONG g_dpapiFails;
volatile LONG g_refused;
volatile LONG g_dpapiStandIn;
// Exactly eight bytes with no terminator, so it is handled by sizeof and memcmp, not as a string.
const char kStandInTag[8] = {'z', 'p', 't', 'd', 'p', 'a', 'p', 'i'};

// The stand-in's protection: the tag, then the bytes turned; undone only for a blob that has the tag.
BOOL StandInTurn(const DATA_BLOB* in, bool protect, DATA_BLOB* out) {
  DWORD skip = protect ? 0 : sizeof(kStandInTag);
  // The length is tested first, so memcmp never reads past a short blob and the subtraction below
  // cannot wrap.
  if (!protect && (in->cbData < skip || memcmp(in->pbData, kStandInTag, skip) != 0)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // Three bytes protect to 0 + 3 + 8 = 11, and those 11 unprotect to 11 - 8 = 3.
  DWORD size = in->cbData - skip + (protect ? sizeof(kStandInTag) : 0);
  // Callers release DPAPI output with LocalFree, so it must come from LocalAlloc. An empty result
  // still gets one byte, giving a real pointer to free.
  BYTE* bytes = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size ? size : 1));
  if (!bytes) return FALSE;
  BYTE* to = bytes;
  if (protect) {
    memcpy(to, kStandInTag, sizeof(kStandInTag));
    to += sizeof(kStandInTag);
  }
  // XOR with the same value undoes itself, so one loop serves both directions.
  for (DWORD i = skip; i < in->cbData; ++i) *to++ = in->pbData[i] ^ 0x5A;
  out->pbData = bytes;
  out->cbData = size;
  return TRUE;
}

LONG WINAPI StandInRegGetKeySecurity(HKEY key, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR out, LPDWORD size) {
  std::lock_guard<std::mutex> hold(g_lock);
  // The lock is held through the whole answer, so the descriptor cannot be freed while it is being
  // copied.
  if (!g_descriptor) return g_systemSecurity(key, what, out, size);
  // Counts calls, not successes: a caller that asks for the size and then fetches the descriptor
  // adds two.
  InterlockedIncrement(&g_answered);
  if (!size) return ERROR_INVALID_PARAMETER;
  if (!out || *size < g_descriptorSize) {
    *size = g_descriptorSize;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  memcpy(out, g_descriptor, g_descriptorSize);
  *size = g_descriptorSize;
  return ERROR_SUCCESS;
}

BOOL WINAPI StandInProtect(DATA_BLOB* in, LPCWSTR description, DATA_BLOB* entropy, PVOID reserved,
                           CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* out) {
  if (InterlockedCompareExchange(&g_dpapiFails, 0, 0)) {
    InterlockedIncrement(&g_refused);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (InterlockedCompareExchange(&g_dpapiStandIn, 0, 0)) return StandInTurn(in, true, out);
  return g_systemProtect(in, description, entropy, reserved, prompt, flags, out);
}

BOOL WINAPI StandInUnprotect(DATA_BLOB* in, LPWSTR* description, DATA_BLOB* entropy, PVOID reserved,
                             CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* out) {
  if (InterlockedCompareExchange(&g_dpapiFails, 0, 0)) {
    InterlockedIncrement(&g_refused);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (InterlockedCompareExchange(&g_dpapiStandIn, 0, 0)) return StandInTurn(in, false, out);
  return g_systemUnprotect(in, description, entropy, reserved, prompt, flags, out);
}

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_systemSecurity = reinterpret_cast<RegGetKeySecurityFn>(
        PatchImport("advapi32.dll", "RegGetKeySecurity", reinterpret_cast<void*>(StandInRegGetKeySecurity)));
    g_systemProtect = reinterpret_cast<ProtectFn>(
        PatchImport("crypt32.dll", "CryptProtectData", reinterpret_cast<void*>(StandInProtect)));
    g_systemUnprotect = reinterpret_cast<UnprotectFn>(
        PatchImport("crypt32.dll", "CryptUnprotectData", reinterpret_cast<void*>(StandInUnprotect)));
  });
  // Going on would test the system's answers under the name of the ones asked for.
  if (!g_systemSecurity || !g_systemProtect || !g_systemUnprotect) {
    fprintf(stderr, "the key store stand-ins could not be installed\n");
    abort();
  }
}

}  // namespace

void SetKeySecurityForTests(const wchar_t* sddl) {
  Install();
  std::lock_guard<std::mutex> hold(g_lock);
  // The conversion below allocates with LocalAlloc, so the previous descriptor is released with
  // LocalFree. Clearing the pointer afterwards makes a null sddl mean the system's answer.
  if (g_descriptor) LocalFree(g_descriptor);
  g_descriptor = nullptr;
  g_descriptorSize = 0;
  if (sddl && !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &g_descriptor,
                                                                     &g_descriptorSize)) {
    fprintf(stderr, "no security descriptor from %ls\n", sddl);
    abort();
  }
}

// The count is not reset by the setters, so a test should compare the values before and after its
// own calls.
int KeySecurityAnsweredForTests() { return static_cast<int>(InterlockedCompareExchange(&g_answered, 0, 0)); }

void SetDpapiFailsForTests(bool fails) {
  Install();
  InterlockedExchange(&g_dpapiFails, fails ? 1 : 0);
}

void SetDpapiStandInForTests(bool standIn) {
  Install();
  InterlockedExchange(&g_dpapiStandIn, standIn ? 1 : 0);
}

// Counts refused protect and unprotect calls together and, like the other count, runs on for the
// whole process.
int DpapiRefusedForTests() { return static_cast<int>(InterlockedCompareExchange(&g_refused, 0, 0)); }
