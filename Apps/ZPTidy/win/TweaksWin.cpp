#include <windows.h>
#include <shlobj.h>
#include <string.h>

#include "AppText.h"
#include "PathCompare.h"
#include "NClasses/NUtfConvert.h"
#include "RegistryKey.h"
#include "RegistryText.h"
#include "ReplyText.h"
#include "RunHistory.h"
#include "Tweaks.h"

const char kTweakWriteFailed[] = "写入系统调优配置失败";
const char kTweakOnHistory[] = "开启系统调优: ";
const char kTweakOffHistory[] = "恢复系统默认: ";

namespace {

// How a tweak is applied and read back; the rows follow kTweakRows (and kTweakValues). A write that met a
// link on the way leaves its reason in refusal (the first one only).
struct TweakWork {
  bool notifyShell;
  bool (*apply)(i32 row, bool enable, NString* refusal);  // null: write the row's values
  bool (*read)();
};

// The value as a DWORD, or fallback when the key or value is missing or of another type. Read the way it
// is written, never through a link: the read-back decides the reply and the history line of an apply.
u32 ReadDword(const NTweakValue& v, u32 fallback) {
  NRegKey key;
  RegKeyInit(&key);
  u32 value = fallback;
  if (RegKeyOpen(&key, HKEY_CURRENT_USER, v.key, KEY_QUERY_VALUE, false) == kRegKeyOk) {
    NString nameText = StringFromCStr(v.name);
    NWString name = Utf8ToWide(&nameText);
    if (!ReadRegDword(static_cast<HKEY>(key.handle), reinterpret_cast<const wchar_t*>(WStringData(&name)), &value)) {
      value = fallback;
    }
    WStringRelease(&name);
    StringRelease(&nameText);
  }
  RegKeyRelease(&key);
  return value;
}

// The value is a DWORD holding its "on" value (a missing value never is).
bool IsOn(i32 row, i32 index) {
  const NTweakValue& v = kTweakValues[row].values[index];
  return ReadDword(v, v.on == 0xFFFFFFFF ? 0 : 0xFFFFFFFF) == v.on;
}

bool ReadClassicMenu() {
  NRegKey key;
  RegKeyInit(&key);
  bool open = RegKeyOpen(&key, HKEY_CURRENT_USER, kClassicMenuServerKey, KEY_QUERY_VALUE, false) == kRegKeyOk;
  RegKeyRelease(&key);
  return open;
}
bool ReadFileExt() { return IsOn(1, 0); }
bool ReadHidden() { return IsOn(2, 0); }
bool ReadSeconds() { return IsOn(3, 0); }
bool ReadSearchWeb() { return IsOn(4, 0) || IsOn(4, 1); }
// SubscribedContent-338389Enabled reads as switched off when missing.
bool ReadSystemAds() { return ReadDword(kTweakValues[5].values[4], 1) == 0 && IsOn(5, 0); }
bool ReadTelemetry() { return IsOn(6, 0); }

// Deletes the key by its own handle once reached without a link; a missing key counts as deleted.
bool DeleteKey(const char* path, NString* refusal) {
  NRegKey key;
  RegKeyInit(&key);
  i32 result = RegKeyDeletePath(&key, HKEY_CURRENT_USER, path);
  RegKeyKeepRefusal(&key, result, refusal);
  RegKeyRelease(&key);
  return result == kRegKeyOk || result == kRegKeyMissing;
}

bool ApplyClassicMenu(i32, bool enable, NString* refusal) {
  if (!enable) {
    DeleteKey(kClassicMenuServerKey, refusal);
    return DeleteKey(kClassicMenuKey, refusal);
  }
  NRegKey key;
  RegKeyInit(&key);
  i32 result = RegKeyOpen(&key, HKEY_CURRENT_USER, kClassicMenuServerKey, KEY_SET_VALUE, true);
  RegKeyKeepRefusal(&key, result, refusal);
  const wchar_t empty[1] = {0};
  bool ok = result == kRegKeyOk && RegSetValueExW(static_cast<HKEY>(key.handle), nullptr, 0, REG_SZ,
                                                  reinterpret_cast<const BYTE*>(empty), 2) == ERROR_SUCCESS;
  RegKeyRelease(&key);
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

// In the listed order; a failed later write does not undo an earlier one. A link on the way of any of them
// fails the whole apply, so that the reply names it.
bool WriteValues(i32 row, bool enable, NString* refusal) {
  bool decided = false;
  const NTweakValues& values = kTweakValues[row];
  for (i32 i = 0; i < values.count; ++i) {
    const NTweakValue& v = values.values[i];
    bool ok = WriteRegDword(HKEY_CURRENT_USER, v.key, v.name, enable ? v.on : v.off, refusal);
    decided = decided || (ok && v.decides);
  }
  if (kTweakWork[row].notifyShell) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return decided && StringLength(refusal) == 0;
}

NString ApplySandbox(bool enable) {
  NString refusal = StringNull();
  bool ok = WriteRegDword(HKEY_CURRENT_USER, kSandboxTweakKey, kSandboxTweakValue, enable ? 1 : 0, &refusal);
  if (!enable) DeleteKey(kSandboxTweakKey, &refusal);
  NString out = StringNull();
  if (StringLength(&refusal) > 0) {
    out = StringFromCStr("{\"ok\":false,\"error\":\"");
    NString text = EscapeJsonText(StringData(&refusal));
    StringAppend(&out, &text);
    StringRelease(&text);
    StringAppendCStr(&out, "\"}");
  } else {
    out = StringFromCStr(!ok     ? "{\"ok\":false}"
                         : enable ? "{\"ok\":true,\"id\":\"sandbox_test\",\"enabled\":true}"
                                  : "{\"ok\":true,\"id\":\"sandbox_test\",\"enabled\":false}");
  }
  StringRelease(&refusal);
  return out;
}

// The fixed failure text, and after it the link that was refused when that was the cause.
NString FailedReply(const NString* refusal) {
  NString error = StringFromCStr(AppTranslate(kTweakWriteFailed));
  if (refusal && StringLength(refusal) > 0) {
    StringAppendCStr(&error, ": ");
    StringAppend(&error, refusal);
  }
  NString out = StringFromCStr("{\"ok\":false,\"error\":\"");
  NString text = EscapeJsonText(StringData(&error));
  StringAppend(&out, &text);
  StringRelease(&text);
  StringRelease(&error);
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
  if (index < 0) return FailedReply(nullptr);
  const TweakWork* work = &kTweakWork[index];
  NString refusal = StringNull();
  bool written = work->apply ? work->apply(index, enable, &refusal) : WriteValues(index, enable, &refusal);
  // A write the system accepted is not enough: a policy key a standard user cannot change leaves the
  // state as it was, and that must not be reported (or recorded) as done.
  if (!written || StringLength(&refusal) > 0 || work->read() != enable) {
    NString reply = FailedReply(&refusal);
    StringRelease(&refusal);
    return reply;
  }
  StringRelease(&refusal);
  AppendActionHistory("tweak_apply", AppTranslate(enable ? kTweakOnHistory : kTweakOffHistory), id);
  NString out = StringFromCStr("{\"ok\":true,\"id\":\"");
  NString escaped = EscapeJsonText(id);
  StringAppend(&out, &escaped);
  StringRelease(&escaped);
  StringAppendCStr(&out, enable ? "\",\"enabled\":true}" : "\",\"enabled\":false}");
  return out;
}
