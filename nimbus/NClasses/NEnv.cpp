#include "NEnv.h"

#include <string.h>

#include "NMemory.h"
#include "NOs.h"
#include "NUtfConvert.h"

namespace {
struct EnvEntry {
  EnvEntry* next;
  NString name;
  NString value;
};
EnvEntry* g_entries;
volatile i32 g_lock;

NString ReadVariable(const NWString* wideName) {
  wchar16 small[256];
  u32 n = OsGetEnvironment(WStringData(wideName), small, 256);
  if (n == 0) return StringNull();
  if (n < 256) return Utf16ToUtf8(small, n * 2);
  // The value did not fit: n is the size needed. Values can change between calls; retry a few times.
  for (i32 attempt = 0; attempt < 4; ++attempt) {
    NWString big = WStringNull();
    wchar16* buffer = WStringGetBuffer(&big, static_cast<i32>(n));
    if (!buffer) return StringNull();
    u32 got = OsGetEnvironment(WStringData(wideName), buffer, n);
    if (got == 0) {
      WStringRelease(&big);
      return StringNull();
    }
    if (got < n) {
      NString value = Utf16ToUtf8(buffer, got * 2);
      WStringRelease(&big);
      return value;
    }
    WStringRelease(&big);
    n = got;
  }
  return StringNull();
}
}  // namespace

const char* EnvGet(const char* name) {
  if (!name || !*name) return nullptr;
  NString key = StringFromCStr(name);
  NWString wideName = Utf8ToWide(&key);
  NString value = WStringIsSharedEmpty(&wideName) ? StringNull() : ReadVariable(&wideName);
  WStringRelease(&wideName);
  if (StringIsEmpty(&value)) {
    StringRelease(&key);
    StringRelease(&value);
    return nullptr;
  }
  // Keep one entry per (name, value) pair: a text handed out earlier must stay valid even when the
  // variable changes later.
  SpinLock(&g_lock);
  for (EnvEntry* e = g_entries; e; e = e->next) {
    if (StringEquals(&e->name, &key) && StringEquals(&e->value, &value)) {
      SpinUnlock(&g_lock);
      StringRelease(&key);
      StringRelease(&value);
      return StringData(&e->value);
    }
  }
  SpinUnlock(&g_lock);
  EnvEntry* entry = static_cast<EnvEntry*>(MemAlloc(sizeof(EnvEntry)));
  if (!entry) {
    StringRelease(&key);
    StringRelease(&value);
    return nullptr;
  }
  entry->name = key;
  entry->value = value;
  SpinLock(&g_lock);
  entry->next = g_entries;
  g_entries = entry;
  SpinUnlock(&g_lock);
  return StringData(&entry->value);
}
