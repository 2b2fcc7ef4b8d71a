#include <windows.h>
#include <shlobj.h>
#include <string.h>

#include "AppText.h"
#include "PathCompare.h"
#include "RegistryText.h"
#include "ReplyText.h"
#include "RunHistory.h"
#include "Tweaks.h"

const char kTweakWriteFailed[] = "写入系统调优配置失败";
const char kTweakOnHistory[] = "开启系统调优: ";
const char kTweakOffHistory[] = "恢复系统默认: ";

namespace {

const wchar_t kAdvanced[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
const wchar_t kCdm[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager";
const wchar_t kSearchPolicy[] = L"Software\\Policies\\Microsoft\\Windows\\Explorer";
const wchar_t kSearchSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\SearchSettings";
const wchar_t kSearch[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Search";
const wchar_t kAdvertising[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\AdvertisingInfo";
const wchar_t kSiuf[] = L"Software\\Microsoft\\Siuf\\Rules";
const wchar_t kMenuClsid[] = L"Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}";
const wchar_t kMenuServer[] = L"Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32";
const wchar_t kSandboxKey[] = L"Software\\ZephraTidy_ExecTest";

struct TweakValue {
  const wchar_t* key;
  const wchar_t* name;
  DWORD on;
  DWORD off;
  bool decides;  // the apply succeeds when any deciding write succeeded
};

// How a tweak is applied and read back; the rows follow kTweakRows.
struct TweakWork {
  const TweakValue* values;
  i32 count;
  bool notifyShell;
  bool (*apply)(const TweakWork* work, bool enable);  // null: write the values
  bool (*read)();
};

// The value as a DWORD, or fallback when the key or value is missing or of another type.
DWORD ReadDword(const wchar_t* subkey, const wchar_t* name, DWORD fallback) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return fallback;
  u32 value = 0;
  bool ok = ReadRegDword(key, name, &value);
  RegCloseKey(key);
  return ok ? value : fallback;
}

// The value is a DWORD equal to expected (a missing value never is).
bool IsDword(const wchar_t* subkey, const wchar_t* name, DWORD expected) {
  return ReadDword(subkey, name, expected == 0xFFFFFFFF ? 0 : 0xFFFFFFFF) == expected;
}

bool ReadClassicMenu() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kMenuServer, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}
bool ReadFileExt() { return IsDword(kAdvanced, L"HideFileExt", 0); }
bool ReadHidden() { return IsDword(kAdvanced, L"Hidden", 1); }
bool ReadSeconds() { return IsDword(kAdvanced, L"ShowSecondsInSystemClock", 1); }
bool ReadSearchWeb() {
  return IsDword(kSearchPolicy, L"DisableSearchBoxSuggestions", 1) || IsDword(kSearchSettings, L"IsDynamicSearchBoxEnabled", 0);
}
bool ReadSystemAds() {
  return ReadDword(kCdm, L"SubscribedContent-338389Enabled", 1) == 0 && IsDword(kCdm, L"SystemPaneSuggestionsEnabled", 0);
}
bool ReadTelemetry() { return IsDword(kAdvertising, L"Enabled", 0); }

bool ApplyClassicMenu(const TweakWork*, bool enable) {
  if (enable) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kMenuServer, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const wchar_t empty[1] = {0};
    bool ok = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), 2) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
  }
  RegDeleteKeyW(HKEY_CURRENT_USER, kMenuServer);
  LONG rc = RegDeleteKeyW(HKEY_CURRENT_USER, kMenuClsid);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

const TweakValue kFileExt[] = {{kAdvanced, L"HideFileExt", 0, 1, true}};
const TweakValue kHidden[] = {{kAdvanced, L"Hidden", 1, 2, true}};
const TweakValue kSeconds[] = {{kAdvanced, L"ShowSecondsInSystemClock", 1, 0, true}};
const TweakValue kSearchWeb[] = {
    {kSearchPolicy, L"DisableSearchBoxSuggestions", 1, 0, true},
    {kSearchSettings, L"IsDynamicSearchBoxEnabled", 0, 1, true},
    {kSearch, L"BingSearchEnabled", 0, 1, false},
};
const TweakValue kSystemAds[] = {
    {kCdm, L"SystemPaneSuggestionsEnabled", 0, 1, true},
    {kCdm, L"SoftLandingEnabled", 0, 1, false},
    {kCdm, L"RotatingLockScreenOverlayEnabled", 0, 1, false},
    {kCdm, L"SubscribedContent-338388Enabled", 0, 1, false},
    {kCdm, L"SubscribedContent-338389Enabled", 0, 1, false},
    {kCdm, L"SubscribedContent-338393Enabled", 0, 1, false},
    {kCdm, L"SubscribedContent-353694Enabled", 0, 1, false},
    {kCdm, L"SubscribedContent-353696Enabled", 0, 1, false},
    {kAdvanced, L"ShowSyncProviderNotifications", 0, 1, false},
};
const TweakValue kTelemetry[] = {
    {kAdvertising, L"Enabled", 0, 1, true},
    {kSiuf, L"NumberOfSIUFInPeriod", 0, 1, false},
};

#define TWEAK_VALUES(v) v, i32(sizeof v / sizeof v[0])
const TweakWork kTweakWork[] = {
    {nullptr, 0, false, ApplyClassicMenu, ReadClassicMenu},
    {TWEAK_VALUES(kFileExt), true, nullptr, ReadFileExt},
    {TWEAK_VALUES(kHidden), true, nullptr, ReadHidden},
    {TWEAK_VALUES(kSeconds), false, nullptr, ReadSeconds},
    {TWEAK_VALUES(kSearchWeb), false, nullptr, ReadSearchWeb},
    {TWEAK_VALUES(kSystemAds), false, nullptr, ReadSystemAds},
    {TWEAK_VALUES(kTelemetry), false, nullptr, ReadTelemetry},
};
#undef TWEAK_VALUES

// In the listed order; a failed later write does not undo an earlier one.
bool WriteValues(const TweakWork* work, bool enable) {
  bool decided = false;
  for (i32 i = 0; i < work->count; ++i) {
    const TweakValue& v = work->values[i];
    bool ok = WriteRegDword(HKEY_CURRENT_USER, v.key, v.name, enable ? v.on : v.off);
    decided = decided || (ok && v.decides);
  }
  if (work->notifyShell) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return decided;
}

NString ApplySandbox(bool enable) {
  bool ok = WriteRegDword(HKEY_CURRENT_USER, kSandboxKey, L"TweakTest", enable ? 1 : 0);
  if (!enable) RegDeleteKeyW(HKEY_CURRENT_USER, kSandboxKey);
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
  bool written = work->apply ? work->apply(work, enable) : WriteValues(work, enable);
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
