#include <windows.h>
#include <dpapi.h>
#include <sddl.h>
#include <stdio.h>
#include <string.h>

#include "NClasses/NOs.h"
#include "NClasses/NRandom.h"
#include "QuarantineKey.h"
#include "crypto/NWipe.h"

namespace {
const wchar_t kStorePath[] = L"SOFTWARE\\Zephra\\ZPTidy\\QuarantineKeys";
// SYSTEM and the administrators only, nothing inherited from above.
const wchar_t kStoreSecurity[] = L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)";
const wchar_t kBlobDescription[] = L"ZPTidy quarantine key";

// The store, created with its access list when asked and missing.
HKEY OpenStore(bool create) {
  HKEY key = nullptr;
  if (!create) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStorePath, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS ? key : nullptr;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kStoreSecurity, SDDL_REVISION_1, &descriptor, nullptr)) {
    return nullptr;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStorePath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, &attributes, &key, nullptr);
  LocalFree(descriptor);
  return rc == ERROR_SUCCESS ? key : nullptr;
}

// The key held under name, unprotected; false when it is not a protected blob of 32 bytes.
bool ReadKey(HKEY store, const wchar_t* name, NRunKey* out) {
  BYTE blob[1024];
  DWORD size = sizeof(blob), type = 0;
  if (RegQueryValueExW(store, name, nullptr, &type, blob, &size) != ERROR_SUCCESS || type != REG_BINARY) return false;
  DATA_BLOB in = {size, blob}, plain = {};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain)) return false;
  bool ok = plain.cbData == static_cast<DWORD>(kRunKeyBytes);
  if (ok) memcpy(out->bytes, plain.pbData, kRunKeyBytes);
  WipeBytes(plain.pbData, plain.cbData);
  LocalFree(plain.pbData);
  return ok;
}

bool FromName(const wchar_t* name, NRunKey* out) {
  char id[kRunKeyIdChars + 1] = {};
  for (i32 i = 0; i <= kRunKeyIdChars; ++i) {
    if (name[i] == 0) break;
    if (i == kRunKeyIdChars || name[i] > 0x7F) return false;
    id[i] = static_cast<char>(name[i]);
  }
  if (!IsValidRunKeyId(id) || strcmp(id, "user") == 0) return false;
  memcpy(out->id, id, sizeof(out->id));
  out->scope = kRunScopeMachine;
  return true;
}

// The first key of the store that reads back.
bool FirstKey(HKEY store, NRunKey* out) {
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD length = 64;
    LONG rc = RegEnumValueW(store, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return false;
    if (rc == ERROR_SUCCESS && FromName(name, out) && ReadKey(store, name, out)) return true;
  }
}

// A new key under a random id, protected for this machine.
bool MakeKey(HKEY store, NRunKey* out) {
  u8 id[kRunKeyIdChars / 2];
  if (!RandomBytes(out->bytes, kRunKeyBytes) || !RandomBytes(id, sizeof(id))) return false;
  for (i32 i = 0; i < kRunKeyIdChars / 2; ++i) snprintf(out->id + 2 * i, 3, "%02x", id[i]);
  out->scope = kRunScopeMachine;
  DATA_BLOB plain = {static_cast<DWORD>(kRunKeyBytes), out->bytes}, blob = {};
  if (!CryptProtectData(&plain, kBlobDescription, nullptr, nullptr, nullptr,
                        CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &blob)) {
    return false;
  }
  wchar_t name[kRunKeyIdChars + 1];
  for (i32 i = 0; i <= kRunKeyIdChars; ++i) name[i] = static_cast<wchar_t>(out->id[i]);
  LONG rc = RegSetValueExW(store, name, 0, REG_BINARY, blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return rc == ERROR_SUCCESS;
}
}  // namespace

bool QuarantineRunsElevated() { return OsProcessElevated(); }

void QuarantineKeyForNewRun(NRunKey* out) {
  memset(out, 0, sizeof(*out));
  if (QuarantineRunsElevated()) {
    HKEY store = OpenStore(true);
    bool found = store && (FirstKey(store, out) || MakeKey(store, out));
    if (store) RegCloseKey(store);
    if (found) return;
    RunKeyWipe(out);
  }
  UserScopeRunKey(out);
}

bool QuarantineKeyFind(i32 scope, const char* id, NRunKey* out) {
  memset(out, 0, sizeof(*out));
  if (scope == kRunScopeUser) {
    UserScopeRunKey(out);
    return id && strcmp(id, "user") == 0;
  }
  if (scope != kRunScopeMachine || !IsValidRunKeyId(id) || !QuarantineRunsElevated()) return false;
  HKEY store = OpenStore(false);
  if (!store) return false;
  wchar_t name[kRunKeyIdChars + 1] = {};
  for (i32 i = 0; id[i] && i < kRunKeyIdChars; ++i) name[i] = static_cast<wchar_t>(id[i]);
  bool ok = FromName(name, out) && ReadKey(store, name, out);
  RegCloseKey(store);
  if (!ok) RunKeyWipe(out);
  return ok;
}
