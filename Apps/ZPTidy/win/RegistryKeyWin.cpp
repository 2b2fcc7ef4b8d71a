#include <windows.h>

#include "NClasses/NLog.h"
#include "NClasses/NMemory.h"
#include "NClasses/NUtfConvert.h"
#include "NClasses/NWString.h"
#include "RegistryKey.h"

namespace {

typedef LONG(WINAPI* NtQueryKeyFn)(HANDLE key, ULONG infoClass, void* info, ULONG length, ULONG* resultLength);
typedef LONG(WINAPI* NtDeleteKeyFn)(HANDLE key);
const ULONG kKeyNameInformation = 3;

void* NtEntry(const char* name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll ? reinterpret_cast<void*>(GetProcAddress(ntdll, name)) : nullptr;
}

const wchar_t* W(const NWString* s) { return reinterpret_cast<const wchar_t*>(WStringData(s)); }

// The key's full name in the registry ("\REGISTRY\USER\<sid>\Software"), as the system resolved it when
// the handle was opened; empty when it cannot be read.
NWString KeyName(HKEY key) {
  NtQueryKeyFn query = reinterpret_cast<NtQueryKeyFn>(NtEntry("NtQueryKey"));
  if (!query) return WStringNull();
  ULONG need = 0;
  query(key, kKeyNameInformation, nullptr, 0, &need);
  if (need <= sizeof(ULONG) || need > 0x10000) return WStringNull();
  u8* buffer = static_cast<u8*>(MemAlloc(need));
  NWString out = WStringNull();
  ULONG got = 0;
  if (buffer && query(key, kKeyNameInformation, buffer, need, &got) >= 0) {
    ULONG bytes = *reinterpret_cast<ULONG*>(buffer);
    if (bytes <= need - sizeof(ULONG)) {
      out = WStringFromData(reinterpret_cast<const wchar16*>(buffer + sizeof(ULONG)), i32(bytes / 2));
    }
  }
  MemFree(buffer);
  return out;
}

bool SameName(const wchar16* a, i32 aLength, const wchar16* b, i32 bLength) {
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a), aLength, reinterpret_cast<const wchar_t*>(b),
                              bLength, TRUE) == CSTR_EQUAL;
}

// The key is where its parent and its own name put it: "<parent>\<level>", or, below a hive root (whose
// name the predefined handle does not give), any name ending in "\<level>". A key reached through a link
// carries the name of where the link led.
bool NameIsAt(const NWString* name, const NWString* parent, const NWString* level) {
  i32 n = WStringLength(name), p = WStringLength(parent), l = WStringLength(level);
  const wchar16* s = WStringData(name);
  if (n < l + 2 || s[n - l - 1] != u'\\' || !SameName(s + n - l, l, WStringData(level), l)) return false;
  return p == 0 ? true : n == p + 1 + l && SameName(s, p, WStringData(parent), p);
}

// A key that is a link carries its target in this value, and shows it only when opened as the link itself.
// Any answer but "no such value" counts as a link: what cannot be ruled out is refused.
bool IsLink(HKEY key) {
  DWORD type = 0;
  LONG rc = RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr);
  return rc != ERROR_FILE_NOT_FOUND;
}

// Opens (or creates) one level below parent as itself, never as what it links to.
LONG OpenLevel(HKEY parent, const NWString* level, REGSAM access, bool create, HKEY* out, bool* created) {
  *out = nullptr;
  *created = false;
  LONG rc = RegOpenKeyExW(parent, W(level), REG_OPTION_OPEN_LINK, access, out);
  if (rc == ERROR_FILE_NOT_FOUND && create) {
    DWORD disposition = 0;
    rc = RegCreateKeyExW(parent, W(level), 0, nullptr, REG_OPTION_NON_VOLATILE | REG_OPTION_OPEN_LINK, access,
                         nullptr, out, &disposition);
    *created = rc == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
  }
  if (rc != ERROR_SUCCESS) *out = nullptr;
  return rc;
}

// Windows links the user's classes hive into the user's hive as Software\Classes; that one link is
// followed when the key it leads to is named like the user's own hive with "_Classes" after it.
HKEY OpenUserClasses(HKEY software, const NWString* softwareName, const NWString* level, REGSAM access,
                     NWString* name) {
  i32 cut = WStringLength(softwareName);
  const wchar16* s = WStringData(softwareName);
  while (cut > 0 && s[cut - 1] != u'\\') --cut;
  if (cut < 2) return nullptr;
  NWString expected = WStringFromData(s, cut - 1);
  WStringAppendWCStr(&expected, reinterpret_cast<const wchar16*>(L"_Classes"));
  HKEY key = nullptr;
  if (RegOpenKeyExW(software, W(level), 0, access, &key) != ERROR_SUCCESS) key = nullptr;
  *name = key ? KeyName(key) : WStringNull();
  bool own = key && !IsLink(key) && WStringLength(name) == WStringLength(&expected) &&
             SameName(WStringData(name), WStringLength(name), WStringData(&expected), WStringLength(&expected));
  WStringRelease(&expected);
  if (!own && key) {
    RegCloseKey(key);
    key = nullptr;
  }
  return key;
}

i32 Refuse(NRegKey* key, bool machine, const char* path, i32 end) {
  StringRelease(&key->refused);
  key->refused = RegKeyLevelName(machine, path, end);
  NLOG_W("RegKey", "a registry key on the way is a link, refused: %s\n", StringData(&key->refused));
  return kRegKeyLink;
}

// Where a walk stands: the level reached last (the hive itself at first) and its full name (empty for
// the hive, whose predefined handle does not give it).
struct RegWalk {
  bool machine;
  const char* path;
  u32 access;
  bool create;
  HKEY parent;
  NWString parentName;
};

// The level of the path that ends at `end`, reached below the walk's parent as itself: kRegKeyOk with its
// handle and full name in child and name, or what ends the walk (child null).
i32 OpenChild(const RegWalk* w, NRegKey* key, i32 end, const NWString* level, bool last, HKEY* child, NWString* name,
              bool* created) {
  REGSAM want = KEY_QUERY_VALUE | (last ? w->access : w->create ? KEY_CREATE_SUB_KEY : 0);
  LONG rc = OpenLevel(w->parent, level, want, w->create, child, created);
  // A level the caller may not add keys to can still be passed through, to keys below it that exist.
  if (rc == ERROR_ACCESS_DENIED && !last && w->create) {
    rc = OpenLevel(w->parent, level, KEY_QUERY_VALUE, w->create, child, created);
  }
  if (!*child) return rc == ERROR_FILE_NOT_FOUND ? kRegKeyMissing : kRegKeyFailed;
  *name = KeyName(*child);
  bool link = IsLink(*child);
  if (!link && NameIsAt(name, &w->parentName, level)) return kRegKeyOk;
  RegCloseKey(*child);
  *child = nullptr;
  WStringRelease(name);
  if (link && !w->machine && IsClassesLevel(w->path, end)) {
    *child = OpenUserClasses(w->parent, &w->parentName, level, want, name);
    if (*child) return kRegKeyOk;
  }
  return Refuse(key, w->machine, w->path, end);
}

}  // namespace

void RegKeyInit(NRegKey* key) {
  key->handle = nullptr;
  key->created = false;
  key->refused = StringNull();
}

void RegKeyRelease(NRegKey* key) {
  if (key->handle) RegCloseKey(static_cast<HKEY>(key->handle));
  key->handle = nullptr;
  key->created = false;
  StringRelease(&key->refused);
}

i32 RegKeyOpen(NRegKey* key, void* hive, const char* path, u32 access, bool create) {
  RegKeyRelease(key);
  HKEY root = static_cast<HKEY>(hive);
  RegWalk w = {root == HKEY_LOCAL_MACHINE, path, access, create, root, WStringNull()};
  i32 result = kRegKeyFailed;
  for (i32 at = 0;;) {
    i32 n = RegKeyLevelLength(path, at);
    if (n < 0) {
      result = kRegKeyFailed;
      break;
    }
    bool last = path[at + n] == 0;
    NWString level = Utf8ToUtf16(path + at, n);
    HKEY child = nullptr;
    NWString name = WStringNull();
    bool created = false;
    result = OpenChild(&w, key, at + n, &level, last, &child, &name, &created);
    WStringRelease(&level);
    if (w.parent != root) RegCloseKey(w.parent);
    WStringRelease(&w.parentName);
    w.parent = child;
    w.parentName = name;
    if (result != kRegKeyOk || last) {
      key->created = created && result == kRegKeyOk;
      break;
    }
    at += n + 1;
  }
  WStringRelease(&w.parentName);
  if (result != kRegKeyOk) {
    if (w.parent && w.parent != root) RegCloseKey(w.parent);
    return result;
  }
  key->handle = w.parent;
  return kRegKeyOk;
}

i32 RegKeyDelete(NRegKey* key) {
  NtDeleteKeyFn remove = reinterpret_cast<NtDeleteKeyFn>(NtEntry("NtDeleteKey"));
  bool ok = key->handle && remove && remove(static_cast<HANDLE>(key->handle)) >= 0;
  if (key->handle) RegCloseKey(static_cast<HKEY>(key->handle));
  key->handle = nullptr;
  return ok ? kRegKeyOk : kRegKeyFailed;
}

i32 RegKeyDeletePath(NRegKey* key, void* hive, const char* path) {
  i32 result = RegKeyOpen(key, hive, path, DELETE, false);
  return result == kRegKeyOk ? RegKeyDelete(key) : result;
}
