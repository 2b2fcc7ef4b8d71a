/*
 * Supplies the rule table that the clean and the scan loop over, and the tests that give some
 * rules a narrower choice of files. GetRuleTable hands out the built-in rows unless a replacement
 * is installed; callers keep the returned pointer for a whole pass, so a replacement has to stay
 * alive that long. The temporary-files and thumbnail rules are recognised by their id text, not by
 * a field of the row. Apart from the table, the file keeps one process-wide callback, the scan
 * pump, which the scan calls through CallScanPump and CountScanPumpVisit.
 */
#include "CleanRules.h"

#include <string.h>

namespace {
// The closing values are risk, recover and maxDepth. CleanExecVisit reads risk and recover
// together: 0, 0 and 1, 3 both count as direct there, while a pair such as 1, 0 would not. The two
// rows of risk 2 are measured by the scan, but CleanExecute counts them as failures and goes on
// without opening the folder. An id must not contain a comma, since IsRuleSelected looks for it as
// one element of a comma-separated list. GetRuleTable reports kBuiltInRuleCount, so adding or
// removing a row means changing that constant too.
const CleanRule kRules[kBuiltInRuleCount] = {
    {"windows.temp.user", "Windows", "用户临时文件（24 小时前）", "%LOCALAPPDATA%\\Temp",
     "程序运行时的中间文件，仅清理 24 小时前未修改的过期临时文件。",
     "无。正在运行及 24 小时内写入的文件自动保留。", 0, 0, 0},
    {"windows.temp.system", "Windows", "系统临时文件（24 小时前）", "%SystemRoot%\\Temp",
     "系统组件和安装器留下的过期中间文件（仅清理 24 小时前文件）。",
     "无。需要管理员权限才能完整清理。", 0, 0, 0},
    {"windows.thumbnail", "Windows", "缩略图与图标缓存", "%LOCALAPPDATA%\\Microsoft\\Windows\\Explorer",
     "仅清理 thumbcache_*.db 与 iconcache_*.db 预览缓存，系统会自动重建。",
     "下次浏览图片文件夹时缩略图重新生成，不影响任何原文件。", 0, 0, 1},
    {"windows.dnative", "Windows", "字体缓存索引", "%LOCALAPPDATA%\\Microsoft\\Windows\\Caches",
     "系统字体与图标的本地缓存索引，系统会自动重建。",
     "重启后首次加载略慢。", 0, 0, 0},
    {"windows.do.cache", "Windows", "Windows 投递优化缓存", "%SystemRoot%\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOptimization\\Cache",
     "Windows 更新与商店应用的 P2P 分发缓存副本。",
     "不影响已安装的更新，系统按需重新缓存。", 0, 0, 0},
    {"windows.shader.d3d", "Windows", "DirectX 着色器缓存", "%LOCALAPPDATA%\\D3DSCache",
     "Direct3D 编译后的显卡着色器缓存。",
     "首次进入 3D 游戏或图形应用时会重新编译着色器。", 0, 0, 0},
    {"windows.shader.nvidia", "Windows", "NVIDIA DX 着色器缓存", "%LOCALAPPDATA%\\NVIDIA\\DXCache",
     "NVIDIA 显卡驱动生成的 DirectX 着色器编译缓存。",
     "下次启动 3D 游戏时会自动重新生成。", 0, 0, 0},
    {"windows.shader.nvidia.gl", "Windows", "NVIDIA OpenGL 着色器缓存", "%LOCALAPPDATA%\\NVIDIA\\GLCache",
     "NVIDIA 显卡驱动生成的 OpenGL 着色器缓存。",
     "下次启动 OpenGL 应用时会重新编译。", 0, 0, 0},
    {"windows.shader.amd", "Windows", "AMD DX 着色器缓存", "%LOCALAPPDATA%\\AMD\\DxCache",
     "AMD 显卡驱动生成的着色器编译缓存。",
     "下次进入游戏或图形软件时会自动重新生成。", 0, 0, 0},
    {"windows.crashdump", "Windows", "应用崩溃转储 (CrashDumps)", "%LOCALAPPDATA%\\CrashDumps",
     "程序崩溃时写下的内存快照，用于事后调试分析。",
     "删掉后无法再分析历史崩溃。默认不勾选，按需确认。", 1, 3, 0},
    {"windows.minidump", "Windows", "系统蓝屏小转储 (Minidump)", "%SystemRoot%\\Minidump",
     "系统蓝屏 (BSOD) 时记录的内核小转储文件。",
     "删掉后无法回溯历史蓝屏原因；不影响系统运行。", 1, 3, 1},
    {"windows.wer", "Windows", "Windows 错误报告 (WER)", "%LOCALAPPDATA%\\Microsoft\\Windows\\WER",
     "Windows 错误报告的本地队列与历史归档。",
     "删掉后历史错误诊断报告被移除，不影响系统运行。", 1, 3, 0},
    {"windows.wer.system", "Windows", "系统级错误报告队列", "%ProgramData%\\Microsoft\\Windows\\WER",
     "所有用户的系统级崩溃与错误报告归档。",
     "删掉后历史错误诊断包被移除。", 1, 3, 0},
    {"windows.logs.cbs", "Windows", "组件服务日志 (CBS Logs)", "%SystemRoot%\\Logs\\CBS",
     "Windows 模块安装器与 SFC 修复留下的详细诊断日志。",
     "不影响系统运行；仅在排查历史更新日志时需要。", 1, 3, 1},
    {"edge.cache", "Microsoft Edge", "Edge 网页缓存", "%LOCALAPPDATA%\\Microsoft\\Edge\\User Data\\Default\\Cache",
     "网页图片与静态脚本的本地缓存副本，下次访问自动重新下载。",
     "首次打开常用网站稍慢。登录状态与书签完全不受影响。", 0, 0, 0},
    {"edge.codecache", "Microsoft Edge", "Edge 代码缓存", "%LOCALAPPDATA%\\Microsoft\\Edge\\User Data\\Default\\Code Cache",
     "网页 JS/WASM 脚本的编译结果缓存。",
     "首次打开网站略慢。", 0, 0, 0},
    {"edge.gpucache", "Microsoft Edge", "Edge GPU 缓存", "%LOCALAPPDATA%\\Microsoft\\Edge\\User Data\\Default\\GPUCache",
     "浏览器图形加速着色器缓存。",
     "首次渲染略慢。", 0, 0, 0},
    {"chrome.cache", "Google Chrome", "Chrome 网页缓存", "%LOCALAPPDATA%\\Google\\Chrome\\User Data\\Default\\Cache",
     "网页图片与静态脚本的本地缓存副本。",
     "首次打开常用网站稍慢。登录状态与书签完全不受影响。", 0, 0, 0},
    {"chrome.codecache", "Google Chrome", "Chrome 代码缓存", "%LOCALAPPDATA%\\Google\\Chrome\\User Data\\Default\\Code Cache",
     "网页脚本的编译结果缓存。",
     "首次打开网站略慢。", 0, 0, 0},
    {"chrome.gpucache", "Google Chrome", "Chrome GPU 缓存", "%LOCALAPPDATA%\\Google\\Chrome\\User Data\\Default\\GPUCache",
     "图形着色器的编译缓存。",
     "首次渲染略慢。", 0, 0, 0},
    {"brave.cache", "Brave Browser", "Brave 网页缓存", "%LOCALAPPDATA%\\BraveSoftware\\Brave-Browser\\User Data\\Default\\Cache",
     "Brave 浏览器的网页静态资源缓存。",
     "首次打开常用网站稍慢。登录态与屏蔽规则不受影响。", 0, 0, 0},
    {"brave.codecache", "Brave Browser", "Brave 代码缓存", "%LOCALAPPDATA%\\BraveSoftware\\Brave-Browser\\User Data\\Default\\Code Cache",
     "Brave 网页脚本字节码编译缓存。",
     "首次打开网站略慢。", 0, 0, 0},
    {"vivaldi.cache", "Vivaldi", "Vivaldi 网页缓存", "%LOCALAPPDATA%\\Vivaldi\\User Data\\Default\\Cache",
     "Vivaldi 浏览器的网页静态资源缓存。",
     "首次打开常用网站稍慢。", 0, 0, 0},
    {"opera.cache", "Opera", "Opera 网页缓存", "%LOCALAPPDATA%\\Opera Software\\Opera Stable\\Cache",
     "Opera 浏览器的网页资源缓存。",
     "首次打开常用网站稍慢。", 0, 0, 0},
    {"app.vscode.cache", "Visual Studio Code", "VS Code 渲染缓存", "%APPDATA%\\Code\\Cache",
     "VS Code 内核 (Chromium) 的界面渲染缓存。",
     "无。扩展、源码与用户配置完全不受影响。", 0, 0, 0},
    {"app.vscode.cacheddata", "Visual Studio Code", "VS Code V8 编译缓存", "%APPDATA%\\Code\\CachedData",
     "VS Code 历次版本生成的 JS 字节码缓存。",
     "下次启动 VS Code 时当前版本会自动重建。", 0, 0, 0},
    {"app.vscode.logs", "Visual Studio Code", "VS Code 运行日志", "%APPDATA%\\Code\\logs",
     "VS Code 扩展宿主与窗口历史运行日志。",
     "不影响使用；仅在调试扩展报错时需要历史日志。", 0, 0, 0},
    {"app.discord.cache", "Discord", "Discord 媒体与图片缓存", "%APPDATA%\\Discord\\Cache",
     "Discord 频道浏览过的图片、表情与头像缓存。",
     "回看历史消息时图片会重新从服务器加载。", 0, 0, 0},
    {"app.discord.codecache", "Discord", "Discord 代码缓存", "%APPDATA%\\Discord\\Code Cache",
     "Discord 客户端脚本编译缓存。",
     "下次启动客户端时自动重建。", 0, 0, 0},
    {"app.slack.cache", "Slack", "Slack 工作区缓存", "%APPDATA%\\Slack\\Cache",
     "Slack 客户端缓存的图片与静态资源。",
     "下次查看历史频道时自动重新拉取。", 0, 0, 0},
    {"app.teams.cache", "Microsoft Teams", "Teams 经典版缓存", "%APPDATA%\\Microsoft\\Teams\\Cache",
     "Microsoft Teams 客户端的头像与界面缓存。",
     "不影响聊天记录与会议功能。", 0, 0, 0},
    {"app.steam.htmlcache", "Steam", "Steam 商店网页缓存", "%LOCALAPPDATA%\\Steam\\htmlcache",
     "Steam 客户端内置浏览器访问商店与社区的网页缓存。",
     "不影响任何已安装游戏与存档，仅重新加载商店页面。", 0, 0, 0},
    {"app.office.wef", "Microsoft Office", "Office 加载项缓存 (Wef)", "%LOCALAPPDATA%\\Microsoft\\Office\\16.0\\Wef",
     "Word/Excel/PowerPoint Web 加载项的本地缓存。",
     "下次打开加载项时会自动重新加载。", 0, 0, 0},
    {"app.dingtalk.cache", "钉钉 DingTalk", "钉钉网页与图片缓存", "%APPDATA%\\DingTalk\\globalStorage\\cefCache",
     "钉钉客户端内置浏览器与微应用缓存。",
     "不影响聊天记录，微应用首次打开稍慢。", 0, 0, 0},
    {"app.feishu.cache", "飞书 Feishu", "飞书客户端缓存", "%APPDATA%\\LarkShell\\Cache",
     "飞书桌面端云文档与网页资源缓存。",
     "不影响云文档与消息数据，下次打开自动同步。", 0, 0, 0},
    {"user.downloads", "用户目录", "下载文件夹", "%USERPROFILE%\\Downloads",
     "用户自己下载的文件。产品不判断这些文件还有没有用。",
     "**严禁自动清理。** 只统计占用，请自行定位整理。", 2, 3, 1},
    {"user.documents", "用户目录", "个人文档目录", "%USERPROFILE%\\Documents",
     "用户的个人办公文档、工程与存档目录。",
     "**严禁自动清理。** 仅统计空间占用供参考。", 2, 3, 1},
};

// Null means the built-in table is in use. The replacement is not copied: it belongs to whoever
// installed it.
const CleanRule* gOverride = nullptr;
i32 gOverrideCount = 0;
NScanPump gPump = nullptr;
void* gPumpUser = nullptr;
// Runs on from one rule to the next; only SetScanPump sets it back to 0.
u32 gPumpVisits = 0;
}  // namespace

// The pointer is read first, with acquire order, so that a reader who sees a newly installed table
// also sees the count stored before it. count may be null.
const CleanRule* GetRuleTable(i32* count) {
  const CleanRule* table = __atomic_load_n(&gOverride, __ATOMIC_ACQUIRE);
  if (table) {
    if (count) *count = gOverrideCount;
    return table;
  }
  if (count) *count = kBuiltInRuleCount;
  return kRules;
}

const CleanRule* BuiltInRuleTable() { return kRules; }

// Stores the count before publishing the pointer, the order GetRuleTable relies on. A table with a
// count of 0 or less is treated like a null one and brings the built-in rows back.
void SetRuleTableOverride(const CleanRule* table, i32 count) {
  gOverrideCount = table && count > 0 ? count : 0;
  __atomic_store_n(&gOverride, table && count > 0 ? table : nullptr, __ATOMIC_RELEASE);
}

// Example: "ThumbCache_256.db" has 17 bytes, is lowered to "thumbcache_256.db", passes the prefix
// test, and its last three bytes from index 14 are ".db". Other files in the same Explorer folder
// fail one of the tests and are kept.
bool IsThumbCacheFile(const char* name) {
  if (!name) return false;
  size_t length = strlen(name);
  // 14 is the length of "thumbcache_" plus ".db". For the shorter icon prefix it means at least
  // one more character: "iconcache_.db" has 13 bytes and is refused, "iconcache_1.db" is accepted.
  if (length < 14) return false;
  char copy[64];
  // The copy gets no terminator. That is enough here, because at least 14 bytes are filled and the
  // comparisons read no more than 11.
  size_t n = length < 63 ? length : 63;
  for (size_t i = 0; i < n; ++i) copy[i] = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
  if (strncmp(copy, "thumbcache_", 11) != 0 && strncmp(copy, "iconcache_", 10) != 0) return false;
  // The suffix is that of the whole name: a long name cut at 63 bytes must not pass on its middle.
  const char* end = name + length - 3;
  // Setting bit 0x20 lowers an ASCII letter, so ".DB" passes too; the name itself was never
  // lowered, only the copy.
  return end[0] == '.' && (end[1] | 0x20) == 'd' && (end[2] | 0x20) == 'b';
}

// These ids must match the table's rows exactly, case included. If a row were renamed only there,
// RuleFilterTakes would drop the 24-hour limit for it and take files still in use.
bool IsTempRule(const char* id) {
  return id && (strcmp(id, "windows.temp.user") == 0 || strcmp(id, "windows.temp.system") == 0);
}

// Tied to the table by id in the same way: without a match the rule would take every file of the
// Explorer folder, not just the cache databases.
bool IsThumbnailRule(const char* id) { return id && strcmp(id, "windows.thumbnail") == 0; }

// Restarting the count makes the first call from a walk come at the 2048th visit after this. A
// null pump switches both calls off.
void SetScanPump(NScanPump pump, void* user) {
  gPumpUser = user;
  gPump = pump;
  gPumpVisits = 0;
}

void CallScanPump() {
  if (gPump) gPump(gPumpUser);
}

// Visits are counted only while a pump is set, so a normal scan pays for one test per entry.
void CountScanPumpVisit() {
  if (gPump && (++gPumpVisits % 2048) == 0) gPump(gPumpUser);
}
