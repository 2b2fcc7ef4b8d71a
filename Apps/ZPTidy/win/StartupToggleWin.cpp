#include <windows.h>

#include "AppText.h"
#include "NClasses/NUtfConvert.h"
#include "RegistryKey.h"
#include "ReplyText.h"
#include "RunHistory.h"
#include "StartupItems.h"

const char kStartupNameEmpty[] = "启动项名称为空";
const char kRunOnceNoToggle[] = "RunOnce 一次性启动项不支持状态切换";
const char kStartupToggleLimited[] = "为保障系统稳定，正式版仅支持对标准开机启动项执行无损开关";
const char kStartupNameEncoding[] = "名称编码无效";
const char kStartupItemUnknown[] = "未找到该启动项";
const char kStartupApprovedOpenFailed[] =
    "无法打开 StartupApproved 注册表键 (系统级启动项需以管理员身份运行)";
const char kStartupWriteFailed[] = "写入启动项状态失败 (可能权限不足)";
const char kStartupEnabledHistory[] = "启用启动项: ";
const char kStartupDisabledHistory[] = "禁用启动项: ";

namespace {

NString ErrorReply(const char* chinese, bool disabled, const NString* refusal = nullptr) {
  NString out = StringFromCStr(disabled ? "{\"ok\":false,\"disabled\":true,\"error\":\"" : "{\"ok\":false,\"error\":\"");
  // A refused link is said as it is: the fixed texts would blame missing rights.
  NString text = EscapeJsonText(refusal && StringLength(refusal) > 0 ? StringData(refusal) : AppTranslate(chinese));
  StringAppend(&out, &text);
  StringAppendCStr(&out, "\"}");
  StringRelease(&text);
  return out;
}

NWString WideOf(const char* text) {
  NString s = StringFromCStr(text);
  NWString w = Utf8ToWide(&s);
  StringRelease(&s);
  return w;
}

const wchar_t* W(const NWString* s) { return reinterpret_cast<const wchar_t*>(WStringData(s)); }

u64 NowFileTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (u64(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Writes the StartupApproved value; returns the error text, or null on success. A link on the way to the
// key is refused with its own reason, in refusal.
const char* WriteApproved(bool machine, const char* subkey, const NWString* name, bool enable, NString* refusal) {
  NRegKey key;
  RegKeyInit(&key);
  i32 result = RegKeyOpen(&key, machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, subkey, KEY_SET_VALUE, true);
  const char* error = nullptr;
  if (result == kRegKeyOk) {
    u8 value[12];
    StartupApprovedValue(enable, NowFileTime(), value);
    LONG rc = RegSetValueExW(static_cast<HKEY>(key.handle), W(name), 0, REG_BINARY, value, sizeof value);
    if (rc != ERROR_SUCCESS) error = kStartupWriteFailed;
  } else {
    error = kStartupApprovedOpenFailed;
    RegKeyKeepRefusal(&key, result, refusal);
  }
  RegKeyRelease(&key);
  return error;
}

}  // namespace

NString ToggleStartupItem(const char* name, const char* location, i32 source, bool machine, bool enable) {
  if (!name || !*name) return ErrorReply(kStartupNameEmpty, false);
  if (source > kStartupFolder) return ErrorReply(kStartupToggleLimited, true);
  // A one-time entry is never switched, whatever it names: said before any source is read.
  if (source == kStartupRunOnce) return ErrorReply(kRunOnceNoToggle, false);
  // Only an item a startup source lists is switched, and only where it is listed: an approval value
  // for any other name would sit in the system's keys for a program that may appear under it later.
  NStartupLookup lookup;
  StartupLookupInit(&lookup, name, machine, source, source >= 0 ? location : nullptr);
  EnumStartupItems(StartupLookupVisit, &lookup);
  if (!lookup.found) {
    StartupLookupRelease(&lookup);
    return ErrorReply(kStartupItemUnknown, false);
  }
  source = lookup.match.source;
  machine = lookup.match.machine != 0;
  NString where = StringCopy(&lookup.match.location);
  StartupLookupRelease(&lookup);
  const char* error = nullptr;
  bool limited = false;
  NWString wideName = WStringNull();
  NString refusal = StringNull();
  if (source == kStartupRunOnce) {
    error = kRunOnceNoToggle;
  } else if (source != kStartupRun && source != kStartupFolder) {
    error = kStartupToggleLimited;
    limited = true;
  } else {
    wideName = WideOf(name);
    if (WStringLength(&wideName) == 0 || WStringLength(&wideName) >= 512) error = kStartupNameEncoding;
    else error = WriteApproved(machine, StartupApprovedKey(source, StringData(&where)), &wideName, enable, &refusal);
  }
  WStringRelease(&wideName);
  StringRelease(&where);
  if (error) {
    NString reply = ErrorReply(error, limited, &refusal);
    StringRelease(&refusal);
    return reply;
  }
  AppendActionHistory("startup_toggle", AppTranslate(enable ? kStartupEnabledHistory : kStartupDisabledHistory), name);
  NString out = StringFromCStr("{\"ok\":true,\"name\":\"");
  NString escaped = EscapeJsonText(name);
  StringAppend(&out, &escaped);
  StringRelease(&escaped);
  StringAppendCStr(&out, enable ? "\",\"enabled\":true}" : "\",\"enabled\":false}");
  return out;
}
