/*
 * Describes the tweaks as data and turns their states into a JSON list. The tables are parallel: a
 * row's position in kTweakRows is also its position in kTweakValues, and FindTweak turns an id
 * into that shared index. Nothing here touches the registry; the caller reads the states and
 * passes them in.
 */
#include "Tweaks.h"

#include "AppText.h"
#include "PathCompare.h"
#include "ReplyText.h"

// A row inserted, removed or moved here needs the same change in kTweakValues and in the table of
// apply and read functions, or an id would act on another tweak's values.
const NTweakRow kTweakRows[] = {
    {"win11_classic_menu", "资源管理器与桌面", "恢复经典完整右键菜单 (Windows 11)",
     "关闭 Windows 11 默认折叠菜单，右键直接展开全部操作选项，无需再点『显示更多选项』",
     "修改后点击下方『重启资源管理器』立即生效；随时可关闭恢复 Win11 现代菜单"},
    {"show_file_ext", "资源管理器与桌面", "始终显示文件扩展名后缀 (.exe / .pdf 等)",
     "在资源管理器中显示所有已知文件类型的真实后缀名，防范伪装成文档图标的木马程序", "立即通知资源管理器刷新文件列表"},
    {"show_hidden_files", "资源管理器与桌面", "显示隐藏的文件与文件夹 (AppData 等)",
     "在资源管理器中显示隐藏属性的目录与配置文件，方便开发调试与缓存排查", "立即通知资源管理器刷新目录视图"},
    {"taskbar_seconds", "资源管理器与桌面", "任务栏右下角时钟显示精确秒数",
     "开启 Windows 系统托盘时钟的秒数显示 (ShowSecondsInSystemClock)", "Windows 10/11 重启资源管理器或下次登录生效"},
    {"disable_search_web", "隐私防打扰与去广告", "关闭开始菜单搜索栏联网建议与每日热搜",
     "禁止本地搜索框向 Bing 发送搜索词，并隐藏搜索框右侧的热点资讯推广卡片", "提升本地文件与应用搜索响应速度，保护搜索隐私"},
    {"disable_system_ads", "隐私防打扰与去广告", "关闭系统推荐广告、锁屏提示与欢迎体验弹窗",
     "禁用开始菜单推荐应用、设置页横幅推广、文件资源管理器同步网盘广告与系统使用技巧推送",
     "写入当前用户 ContentDeliveryManager 配置，立即消除系统内置打扰"},
    {"disable_telemetry_feedback", "隐私防打扰与去广告", "关闭诊断反馈提问弹窗与个性化广告追踪 ID",
     "禁止系统弹出『Windows 是否正常运行』调查问卷，并重置应用间广告追踪标识符", "减少后台遥测弹窗打扰"},
};

const i32 kTweakCount = i32(sizeof kTweakRows / sizeof kTweakRows[0]);

// The second key is a child of the first, so switching the tweak off deletes the child before its
// parent.
const char kClassicMenuKey[] = "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}";
const char kClassicMenuServerKey[] = "Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32";
const char kSandboxTweakKey[] = "Software\\ZephraTidy_ExecTest";
const char kSandboxTweakValue[] = "TweakTest";

namespace {
const char kAdvanced[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
const char kCdm[] = "Software\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager";

// The numbers are the on value, then the off value. This one is inverted: showing extensions means
// HideFileExt 0. Switching off writes the second number and does not delete the value.
const NTweakValue kFileExt[] = {{kAdvanced, "HideFileExt", 0, 1, true}};
// Explorer takes 1 as show and 2 as hide here, so off is not 0.
const NTweakValue kHidden[] = {{kAdvanced, "Hidden", 1, 2, true}};
const NTweakValue kSeconds[] = {{kAdvanced, "ShowSecondsInSystemClock", 1, 0, true}};
// Two values decide, so one may fail: if the policy write is denied but IsDynamicSearchBoxEnabled
// is written, the values still count as written. The state is read from these same two by index.
const NTweakValue kSearchWeb[] = {
    {"Software\\Policies\\Microsoft\\Windows\\Explorer", "DisableSearchBoxSuggestions", 1, 0, true},
    {"Software\\Microsoft\\Windows\\CurrentVersion\\SearchSettings", "IsDynamicSearchBoxEnabled", 0, 1, true},
    {"Software\\Microsoft\\Windows\\CurrentVersion\\Search", "BingSearchEnabled", 0, 1, false},
};
// The state is read from indexes 0 and 4 of this list, so new values belong at the end. Only the
// first write decides success.
const NTweakValue kSystemAds[] = {
    {kCdm, "SystemPaneSuggestionsEnabled", 0, 1, true},
    {kCdm, "SoftLandingEnabled", 0, 1, false},
    {kCdm, "RotatingLockScreenOverlayEnabled", 0, 1, false},
    {kCdm, "SubscribedContent-338388Enabled", 0, 1, false},
    {kCdm, "SubscribedContent-338389Enabled", 0, 1, false},
    {kCdm, "SubscribedContent-338393Enabled", 0, 1, false},
    {kCdm, "SubscribedContent-353694Enabled", 0, 1, false},
    {kCdm, "SubscribedContent-353696Enabled", 0, 1, false},
    {kAdvanced, "ShowSyncProviderNotifications", 0, 1, false},
};
const NTweakValue kTelemetry[] = {
    {"Software\\Microsoft\\Windows\\CurrentVersion\\AdvertisingInfo", "Enabled", 0, 1, true},
    {"Software\\Microsoft\\Siuf\\Rules", "NumberOfSIUFInPeriod", 0, 1, false},
};
}  // namespace

// The argument must be the array itself; with a pointer, sizeof would give a wrong count.
#define TWEAK_VALUES(v) {v, i32(sizeof v / sizeof v[0])}
// The empty first entry keeps the indexes in step with kTweakRows, whose first row is applied by
// its own function.
const NTweakValues kTweakValues[] = {
    {nullptr, 0},
    TWEAK_VALUES(kFileExt),
    TWEAK_VALUES(kHidden),
    TWEAK_VALUES(kSeconds),
    TWEAK_VALUES(kSearchWeb),
    TWEAK_VALUES(kSystemAds),
    TWEAK_VALUES(kTelemetry),
};
#undef TWEAK_VALUES

// A null, empty or unknown id gives -1, "sandbox_test" included, as it has no row; "SHOW_FILE_EXT"
// gives 1.
i32 FindTweak(const char* id) {
  if (!id || !*id) return -1;
  for (i32 i = 0; i < kTweakCount; ++i) {
    if (PathEqualsNoCaseSep(id, kTweakRows[i].id)) return i;
  }
  return -1;
}

namespace {
// Starts with a comma, so another member must already be in the object. The key is written
// unescaped and has to be plain text.
void AppendField(NString* out, const char* key, const char* text) {
  StringAppendCStr(out, ",\"");
  StringAppendCStr(out, key);
  StringAppendCStr(out, "\":\"");
  NString escaped = EscapeJsonText(AppTranslate(text));
  StringAppend(out, &escaped);
  StringRelease(&escaped);
  StringAppendChar(out, '"');
}
}  // namespace

// The array must hold kTweakCount states in row order; it is read without a null check.
NString TweakListJson(const bool* enabled) {
  NString out = StringFromCStr("{\"supported\":true,\"items\":[");
  i32 on = 0;
  for (i32 i = 0; i < kTweakCount; ++i) {
    const NTweakRow& row = kTweakRows[i];
    StringAppendCStr(&out, i ? ",{\"id\":\"" : "{\"id\":\"");
    StringAppendCStr(&out, row.id);
    StringAppendChar(&out, '"');
    AppendField(&out, "category", row.category);
    AppendField(&out, "title", row.title);
    AppendField(&out, "desc", row.desc);
    AppendField(&out, "effect", row.effect);
    StringAppendCStr(&out, enabled[i] ? ",\"enabled\":true}" : ",\"enabled\":false}");
    on += enabled[i] ? 1 : 0;
  }
  // The count is literal text and has to change together with the number of rows.
  StringAppendCStr(&out, "],\"count\":7,\"enabledCount\":");
  NString n = IntToText(on);
  StringAppend(&out, &n);
  StringRelease(&n);
  StringAppendChar(&out, '}');
  return out;
}
