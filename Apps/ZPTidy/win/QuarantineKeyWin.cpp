/*
 * Keeps the machine's sealing keys and the list of live runs in two registry keys, both used by
 * elevated processes only. OpenStoreAt opens or creates either one and hands out its handle only
 * after the owner and access list pass, and the caller then closes it. A new run takes the first
 * stored key that reads back, or makes one, while the key of an existing run is looked up by the
 * id its seal names. The live list holds the run id as value name and the task as its text. No
 * handle or key is cached here, so each call opens and checks the store again.
 */
#include <windows.h>
#include <dpapi.h>
#include <sddl.h>
#include <stdio.h>
#include <string.h>

#include "NClasses/NLog.h"
#include "NClasses/NOs.h"
#include "NClasses/NRandom.h"
#include "NClasses/NUtfConvert.h"
#include "QuarantineKey.h"
#include "crypto/NWipe.h"

namespace {
// The name of each value used here is a key id and its data the protected key. LiveRuns is a
// subkey, not a value, so listing the keys never meets a live run.
const wchar_t kStorePath[] = L"SOFTWARE\\Zephra\\ZPTidy\\QuarantineKeys";
const wchar_t kLivePath[] = L"SOFTWARE\\Zephra\\ZPTidy\\QuarantineKeys\\LiveRuns";
// Owned by the administrators; SYSTEM and the administrators only, nothing inherited from above.
const wchar_t kStoreSecurity[] = L"O:BAD:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)";
const wchar_t kBlobDescription[] = L"ZPTidy quarantine key";

// The owner and the grants the program sets: the administrators or SYSTEM own it, and every entry of
// its access list that applies to it grants SYSTEM or the administrators (a missing access list grants
// everyone; a denying entry is not what the program sets either).
bool StoreIsSafe(HKEY key, const wchar_t* path) {
  DWORD size = 0;
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  // Called without a buffer, this is expected to fail with ERROR_INSUFFICIENT_BUFFER and to leave
  // the needed bytes in size; any other answer, or more than 65536 bytes, refuses the store before
  // anything is allocated.
  LONG rc = RegGetKeySecurity(key, what, nullptr, &size);
  if (rc != ERROR_INSUFFICIENT_BUFFER || size == 0 || size > 65536) {
    NLOG_E("quarantine", "key store %ls: its access list cannot be read (%ld)", path, static_cast<long>(rc));
    return false;
  }
  PSECURITY_DESCRIPTOR sd = static_cast<PSECURITY_DESCRIPTOR>(LocalAlloc(LMEM_FIXED, size));
  // owner and dacl will point into sd, not at copies, so sd must stay allocated until the last
  // entry has been looked at.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  bool read = sd && RegGetKeySecurity(key, what, sd, &size) == ERROR_SUCCESS &&
              GetSecurityDescriptorOwner(sd, &owner, &defaulted) && GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  bool owned = read && owner && (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid));
  ACL_SIZE_INFORMATION info = {};
  bool granted = owned && present && dacl && GetAclInformation(dacl, &info, sizeof(info), AclSizeInformation);
  // The first entry that fails ends the loop with granted false. A list that is present but has no
  // entries passes, since it grants nobody anything.
  for (DWORD i = 0; granted && i < info.AceCount; ++i) {
    void* ace = nullptr;
    granted = GetAce(dacl, i, &ace);
    // An entry only for keys made below grants nothing on this one (each key used below is checked itself).
    if (granted && (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERIT_ONLY_ACE)) continue;
    granted = granted && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE;
    PSID sid = granted ? reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart) : nullptr;
    granted = granted && (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
  }
  if (sd) LocalFree(sd);
  if (!owned) {
    NLOG_E("quarantine", "key store %ls refused: its owner is not the administrators", path);
  } else if (!granted) {
    NLOG_E("quarantine", "key store %ls refused: its access list grants others than SYSTEM and the administrators", path);
  }
  return owned && granted;
}

// The store at path, opened for access (created with its access list when asked and missing), used only
// when StoreIsSafe passes it.
NKeyStoreStatus OpenStoreAt(const wchar_t* path, REGSAM access, bool create, HKEY* out) {
  *out = nullptr;
  HKEY key = nullptr;
  LONG rc;
  if (!create) {
    // READ_CONTROL is added to whatever the caller asks for, because StoreIsSafe reads the owner
    // and the access list through this same handle.
    rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access | READ_CONTROL, &key);
  } else {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kStoreSecurity, SDDL_REVISION_1, &descriptor, nullptr)) {
      return kKeyStoreMissing;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    // When the key already exists this call just opens it and ignores the attributes, so success
    // does not prove that kStoreSecurity is in force; that is why StoreIsSafe below also runs
    // after a create.
    rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access | READ_CONTROL,
                         &attributes, &key, nullptr);
    LocalFree(descriptor);
  }
  if (rc != ERROR_SUCCESS) {
    // Without create a missing key is an ordinary answer, so only a failed create is logged.
    if (create) NLOG_E("quarantine", "key store %ls cannot be opened or created (%ld)", path, static_cast<long>(rc));
    return kKeyStoreMissing;
  }
  if (!StoreIsSafe(key, path)) {
    RegCloseKey(key);
    return kKeyStoreUnsafe;
  }
  *out = key;
  return kKeyStoreOk;
}

// A lookup asks for reading only; the right to set values is added where a key may have to be
// made.
NKeyStoreStatus OpenStore(bool create, HKEY* out) {
  return OpenStoreAt(kStorePath, KEY_QUERY_VALUE | (create ? KEY_SET_VALUE : 0), create, out);
}

// The key held under name, unprotected; false when it is not a protected blob of 32 bytes.
bool ReadKey(HKEY store, const wchar_t* name, NRunKey* out) {
  BYTE blob[1024];
  DWORD size = sizeof(blob), type = 0;
  // A value longer than the buffer makes the query fail, so an oversized blob is refused and never
  // unprotected in part.
  if (RegQueryValueExW(store, name, nullptr, &type, blob, &size) != ERROR_SUCCESS || type != REG_BINARY) return false;
  DATA_BLOB in = {size, blob}, plain = {};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain)) return false;
  bool ok = plain.cbData == static_cast<DWORD>(kRunKeyBytes);
  if (ok) memcpy(out->bytes, plain.pbData, kRunKeyBytes);
  // The system returns the clear key in a buffer of its own, which is wiped before it is freed,
  // also when its length was wrong.
  WipeBytes(plain.pbData, plain.cbData);
  LocalFree(plain.pbData);
  return ok;
}

// Fills in the id and the machine scope from a value name and leaves the key bytes to ReadKey; out
// is untouched when the name is refused. Names with more than kRunKeyIdChars characters or one
// above 0x7F fail, so the narrowing cast loses nothing. "user" is refused because it names the
// user scope's key.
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
  // Values with an unfit name or a blob that does not unprotect are passed over, so one damaged
  // entry does not hide a good key behind it. On false, out may still hold the id of such an
  // entry; MakeKey overwrites it.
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
  // Each byte becomes two digits at offset 2 * i, and the terminator snprintf adds is overwritten
  // by the next byte: 0x0a at i = 1 puts "0a" at offsets 2 and 3 and a zero at 4. The last one
  // ends the id.
  for (i32 i = 0; i < kRunKeyIdChars / 2; ++i) snprintf(out->id + 2 * i, 3, "%02x", id[i]);
  out->scope = kRunScopeMachine;
  DATA_BLOB plain = {static_cast<DWORD>(kRunKeyBytes), out->bytes}, blob = {};
  // Machine scope lets an elevated process under another account unprotect the key later; a blob
  // protected for one user would be bound to the account that made it.
  if (!CryptProtectData(&plain, kBlobDescription, nullptr, nullptr, nullptr,
                        CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &blob)) {
    return false;
  }
  wchar_t name[kRunKeyIdChars + 1];
  // The bound is inclusive so that the terminator is copied as well.
  for (i32 i = 0; i <= kRunKeyIdChars; ++i) name[i] = static_cast<wchar_t>(out->id[i]);
  LONG rc = RegSetValueExW(store, name, 0, REG_BINARY, blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return rc == ERROR_SUCCESS;
}
}  // namespace

bool QuarantineRunsElevated() { return OsProcessElevated(); }

NKeyStoreStatus QuarantineKeyForNewRun(NRunKey* out) {
  memset(out, 0, sizeof(*out));
  if (!QuarantineRunsElevated()) {
    UserScopeRunKey(out);
    return kKeyStoreOk;
  }
  HKEY store = nullptr;
  NKeyStoreStatus status = OpenStore(true, &store);
  // The order matters: a key is made only when none in the store reads back, so later runs go on
  // using the same one. A store that failed to open skips both steps and keeps its own status,
  // which tells an unsafe store from a missing one.
  if (status == kKeyStoreOk && !FirstKey(store, out) && !MakeKey(store, out)) {
    NLOG_E("quarantine", "the machine's quarantine key can be neither read nor made (%lu)",
           static_cast<unsigned long>(GetLastError()));
    status = kKeyStoreMissing;
  }
  if (store) RegCloseKey(store);
  if (status != kKeyStoreOk) RunKeyWipe(out);
  return status;
}

NKeyStoreStatus QuarantineKeyFind(i32 scope, const char* id, NRunKey* out) {
  memset(out, 0, sizeof(*out));
  if (scope == kRunScopeUser) {
    UserScopeRunKey(out);
    return id && strcmp(id, "user") == 0 ? kKeyStoreOk : kKeyStoreMissing;
  }
  if (scope != kRunScopeMachine || !IsValidRunKeyId(id) || !QuarantineRunsElevated()) return kKeyStoreMissing;
  HKEY store = nullptr;
  NKeyStoreStatus status = OpenStore(false, &store);
  if (status != kKeyStoreOk) return status;
  wchar_t name[kRunKeyIdChars + 1] = {};
  // The array starts zeroed and at most kRunKeyIdChars characters are copied, so the name is
  // terminated whatever the length of id.
  for (i32 i = 0; id[i] && i < kRunKeyIdChars; ++i) name[i] = static_cast<wchar_t>(id[i]);
  bool ok = FromName(name, out) && ReadKey(store, name, out);
  RegCloseKey(store);
  if (!ok) RunKeyWipe(out);
  return ok ? kKeyStoreOk : kKeyStoreMissing;
}

namespace {
// capacity counts the terminator, so longer text is cut, and null gives an empty name. The cast
// through u8 stops a byte above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
void WideName(const char* text, wchar_t* out, i32 capacity) {
  i32 i = 0;
  for (; text && text[i] && i < capacity - 1; ++i) out[i] = static_cast<wchar_t>(static_cast<u8>(text[i]));
  out[i] = 0;
}

// The task a live run was entered for; empty when it is not there.
NString LiveTask(HKEY live, const wchar_t* name) {
  wchar_t value[128];
  // One character is held back because registry text may come without its terminator: at most 254
  // bytes are read, and the zero then goes to index 127 at the latest.
  DWORD size = sizeof(value) - sizeof(wchar_t), type = 0;
  if (RegQueryValueExW(live, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return StringNull();
  }
  value[size / sizeof(wchar_t)] = 0;
  NWString wide = WStringFromData(reinterpret_cast<const wchar16*>(value), static_cast<i32>(wcslen(value)));
  NString task = WideToUtf8(&wide);
  WStringRelease(&wide);
  return task;
}
}  // namespace

NKeyStoreStatus QuarantineRunMarkLive(const char* runId, const char* task) {
  if (!IsValidRunId(runId) || !task || !QuarantineRunsElevated()) return kKeyStoreMissing;
  HKEY live = nullptr;
  NKeyStoreStatus status = OpenStoreAt(kLivePath, KEY_SET_VALUE | KEY_QUERY_VALUE, true, &live);
  if (status != kKeyStoreOk) return status;
  wchar_t name[kRunIdChars + 1];
  WideName(runId, name, kRunIdChars + 1);
  NString text = StringFromCStr(task);
  NWString wide = Utf8ToWide(&text);
  // The size is in bytes and includes the terminator: a task of three characters is stored as (3 +
  // 1) * 2 = 8 bytes. Entering a run id that is already listed replaces its task.
  LONG rc = RegSetValueExW(live, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(WStringData(&wide)),
                           static_cast<DWORD>((WStringLength(&wide) + 1) * sizeof(wchar_t)));
  WStringRelease(&wide);
  StringRelease(&text);
  RegCloseKey(live);
  if (rc != ERROR_SUCCESS) NLOG_E("quarantine", "run %s cannot be entered as live (%ld)", runId, static_cast<long>(rc));
  return rc == ERROR_SUCCESS ? kKeyStoreOk : kKeyStoreMissing;
}

NKeyStoreStatus QuarantineRunIsLive(const char* runId, const char* task) {
  if (!IsValidRunId(runId) || !task || !QuarantineRunsElevated()) return kKeyStoreMissing;
  HKEY live = nullptr;
  NKeyStoreStatus status = OpenStoreAt(kLivePath, KEY_QUERY_VALUE, false, &live);
  if (status != kKeyStoreOk) return status;
  wchar_t name[kRunIdChars + 1];
  WideName(runId, name, kRunIdChars + 1);
  NString entered = LiveTask(live, name);
  RegCloseKey(live);
  // The id alone is not enough: an entry made for another task counts as not live, and so does an
  // empty or unreadable one, which LiveTask returns as an empty string.
  bool same = StringLength(&entered) > 0 && StringCompareCStr(&entered, task) == 0;
  StringRelease(&entered);
  return same ? kKeyStoreOk : kKeyStoreMissing;
}

void QuarantineRunForget(const char* runId, const char* task) {
  if (!task || !QuarantineRunsElevated()) return;
  HKEY live = nullptr;
  if (OpenStoreAt(kLivePath, KEY_SET_VALUE | KEY_QUERY_VALUE, false, &live) != kKeyStoreOk) return;
  // When the id is listed for this very task, only that entry goes and other runs of the task stay
  // live. An invalid id, an unlisted one or one entered for another task falls through to the
  // sweep below.
  if (IsValidRunId(runId)) {
    wchar_t name[kRunIdChars + 1];
    WideName(runId, name, kRunIdChars + 1);
    NString entered = LiveTask(live, name);
    bool same = StringLength(&entered) > 0 && StringCompareCStr(&entered, task) == 0;
    StringRelease(&entered);
    if (same) {
      RegDeleteValueW(live, name);
      RegCloseKey(live);
      return;
    }
  }
  // Whatever the run folder's seal says now, no run of this task stays live: its seal may have been
  // changed to name another run before the purge, to keep its own on the list for a copy put back later.
  for (DWORD i = 0;;) {
    wchar_t name[64];
    DWORD length = 64;
    if (RegEnumValueW(live, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    NString entered = LiveTask(live, name);
    bool same = StringCompareCStr(&entered, task) == 0;
    StringRelease(&entered);
    if (same && RegDeleteValueW(live, name) == ERROR_SUCCESS) continue;  // the next one moved up to i
    ++i;
  }
  RegCloseKey(live);
}
