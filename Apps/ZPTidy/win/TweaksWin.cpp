#include <windows.h>
#include <shlobj.h>
#include <string.h>

#include "AppText.h"
#include "PathCompare.h"
#include "NClasses/NUtfConvert.h"
#include "RegistryText.h"
#include "ReplyText.h"
#include "RunHistory.h"
#include "Tweaks.h"

const char kTweakWriteFailed[] = "写入系统调优配置失败";
const char kTweakOnHistory[] = "开启系统调优: ";
const char kTweakOffHistory[] = "恢复系统默认: ";

namespace {

NWString Wide(const char* text) {
  NString t = StringFromCStr(text);
  NWString w = Utf8ToWide(&t);
  StringRelease(&t);
  return w;
}

const wchar_t* W(const NWString* s) { return reinterpret_cast<const wchar_t*>(WStringData(s)); }

// How a tweak is applied and read back; the rows follow kTweakRows (and kTweakValues).
struct TweakWork {
  bool notifyShell;
  bool (*apply)(i32 row, bool enable);  // null: write the row's values
  bool (*read)();
};

// The value as a DWORD, or fallback when the key or value is missing or of another type.
u32 ReadDword(const NTweakValue& v, u32 fallback) {
  NWString key = Wide(v.key), name = Wide(v.name);
  HKEY h = nullptr;
  u32 value = fallback;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, W(&key), 0, KEY_QUERY_VALUE, &h) == ERROR_SUCCESS) {
    if (!ReadRegDword(h, W(&name), &value)) value = fallback;
    RegCloseKey(h);
  }
  WStringRelease(&key);
  WStringRelease(&name);
  return value;
}

// The value is a DWORD holding its "on" value (a missing value never is).
bool IsOn(i32 row, i32 index) {
  const NTweakValue& v = kTweakValues[row].values[index];
  return ReadDword(v, v.on == 0xFFFFFFFF ? 0 : 0xFFFFFFFF) == v.on;
}

bool ReadClassicMenu() {
  NWString server = Wide(kClassicMenuServerKey);
  HKEY key = nullptr;
  bool open = RegOpenKeyExW(HKEY_CURRENT_USER, W(&server), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS;
  if (open) RegCloseKey(key);
  WStringRelease(&server);
  return open;
}
bool ReadFileExt() { return IsOn(1, 0); }
bool ReadHidden() { return IsOn(2, 0); }
bool ReadSeconds() { return IsOn(3, 0); }
bool ReadSearchWeb() { return IsOn(4, 0) || IsOn(4, 1); }
// SubscribedContent-338389Enabled reads as switched off when missing.
bool ReadSystemAds() { return ReadDword(kTweakValues[5].values[4], 1) == 0 && IsOn(5, 0); }
bool ReadTelemetry() { return IsOn(6, 0); }

bool ApplyClassicMenu(i32, bool enable) {
  NWString server = Wide(kClassicMenuServerKey), clsid = Wide(kClassicMenuKey);
  bool ok = false;
  if (enable) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, W(&server), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
      const wchar_t empty[1] = {0};
      ok = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), 2) == ERROR_SUCCESS;
      RegCloseKey(key);
    }
  } else {
    RegDeleteKeyW(HKEY_CURRENT_USER, W(&server));
    LONG rc = RegDeleteKeyW(HKEY_CURRENT_USER, W(&clsid));
    ok = rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
  }
  WStringRelease(&server);
  WStringRelease(&clsid);
  return ok;
}

const TweakWork kTweakWork[] = {
    {false, ApplyClassicMenu, ReadClassicMenu},
    {true, nullptr, ReadFileExt},
    {true, nullptr, ReadHidden},
    {false, nullptr, ReadSeconds},
    {false, nullptr, ReadSearchWeb},
    {false, nullptr, ReadSystemAds},
    {false, nullptr, ReadTelemetry},
};

bool WriteDword(const char* subkey, const char* name, u32 value) {
  NWString key = Wide(subkey), valueName = Wide(name);
  bool ok = WriteRegDword(HKEY_CURRENT_USER, W(&key), W(&valueName), value);
  WStringRelease(&key);
  WStringRelease(&valueName);
  return ok;
}

// In the listed order; a failed later write does not undo an earlier one.
bool WriteValues(i32 row, bool enable) {
  bool decided = false;
  const NTweakValues& values = kTweakValues[row];
  for (i32 i = 0; i < values.count; ++i) {
    const NTweakValue& v = values.values[i];
    bool ok = WriteDword(v.key, v.name, enable ? v.on : v.off);
    decided = decided || (ok && v.decides);
  }
  if (kTweakWork[row].notifyShell) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return decided;
}

NString ApplySandbox(bool enable) {
  bool ok = WriteDword(kSandboxTweakKey, kSandboxTweakValue, enable ? 1 : 0);
  if (!enable) {
    NWString key = Wide(kSandboxTweakKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, W(&key));
    WStringRelease(&key);
  }
  if (!ok) return StringFromCStr("{\"ok\":false}");
  return StringFromCStr(enable ? "{\"ok\":true,\"id\":\"sandbox_test\",\"enabled\":true}"
                               : "{\"ok\":true,\"id\":\"sandbox_test\",\"enabled\":false}");
}

NString FailedReply() {
  NString out = StringFromCStr("{\"ok\":false,\"error\":\"");
  NString text = EscapeJsonText(AppTranslate(kTweakWriteFailed));
  StringAppend(&out, &text);
  StringRelease(&text);
  StringAppendCStr(&out, "\"}");
  return out;
}

}  // namespace

bool ReadTweakState(const char* id) {
  i32 index = FindTweak(id);
  return index >= 0 && kTweakWork[index].read();
}

NString ListTweaks() {
  bool enabled[sizeof kTweakWork / sizeof kTweakWork[0]];
  for (i32 i = 0; i < kTweakCount; ++i) enabled[i] = kTweakWork[i].read();
  return TweakListJson(enabled);
}

NString ApplyTweak(const char* id, bool enable) {
  if (!id || !*id) return StringFromCStr("{\"ok\":false,\"error\":\"empty id\"}");
  if (PathEqualsNoCaseSep(id, "sandbox_test")) return ApplySandbox(enable);
  i32 index = FindTweak(id);
  if (index < 0) return FailedReply();
  const TweakWork* work = &kTweakWork[index];
  bool written = work->apply ? work->apply(index, enable) : WriteValues(index, enable);
  // A write the system accepted is not enough: a policy key a standard user cannot change leaves the
  // state as it was, and that must not be reported (or recorded) as done.
  if (!written || work->read() != enable) return FailedReply();
  AppendActionHistory("tweak_apply", AppTranslate(enable ? kTweakOnHistory : kTweakOffHistory), id);
  NString out = StringFromCStr("{\"ok\":true,\"id\":\"");
  NString escaped = EscapeJsonText(id);
  StringAppend(&out, &escaped);
  StringRelease(&escaped);
  StringAppendCStr(&out, enable ? "\",\"enabled\":true}" : "\",\"enabled\":false}");
  return out;
}
