/*
 * Holds the fixed table of system-drive rules and the text helpers needed to act on one row. A
 * row's paths field still contains %VARIABLES%: SplitRulePaths only cuts it at the semicolons, and
 * expanding the pieces is left to the caller. NameHasSuffix then applies the row's suffix to a
 * file name, and CDriveActionBadge turns its actionKind into the text to show. Nothing here
 * touches the disk or keeps changing state.
 */
#include "CDriveRules.h"

#include <string.h>

#include "PathCompare.h"

const char kCDriveHistoryTitle[] = "C 盘空间清理";

namespace {
// The closing values of a row are risk, actionKind, maxDepth and suffix: 2, 4, 4, ".vhdx" means
// information only, locate only, four levels deep, names ending in .vhdx. Rows of risk 2 all carry
// actionKind 4 and the others carry 0. The array size is fixed, so a removed row without a lower
// kCDriveRuleCount would leave a zeroed row with null texts at the end.
const CDriveRule kCDriveRules[kCDriveRuleCount] = {
    {"cdrive.temp_all", "temp_dump", "C 盘安全缓存与日志",
     "C 盘过期临时文件（24 小时前 Temp）",
     "%LOCALAPPDATA%\\Temp;%SystemRoot%\\Temp",
     "软件运行与系统留下的临时工作文件，仅清理 24 小时前未修改的过期文件。",
     "无副作用。正在运行及 24 小时内写入的临时文件自动保留。", 0, 0, 0, nullptr},
    {"cdrive.do_cache", "temp_dump", "C 盘安全缓存与日志",
     "Windows 投递优化缓存 (DeliveryOptimization)",
     "%SystemRoot%\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOptimization\\Cache",
     "Windows 更新与微软商店应用的 P2P 分发缓存副本。",
     "直接清理无副作用，系统按需自动重建。", 0, 0, 0, nullptr},
    {"cdrive.cbs_logs", "temp_dump", "C 盘安全缓存与日志",
     "系统组件服务与安装修复日志 (CBS / DISM)",
     "%SystemRoot%\\Logs\\CBS;%SystemRoot%\\Logs\\DISM",
     "Windows 模块安装器与 SFC 系统修复累积的历史诊断日志。",
     "不影响系统运行，仅移除历史更新排错日志。", 0, 0, 2, nullptr},
    {"cdrive.gpu_thumb", "temp_dump", "C 盘安全缓存与日志",
     "C 盘显卡着色器缓存 (DirectX / NVIDIA / AMD)",
     "%LOCALAPPDATA%\\D3DSCache;%LOCALAPPDATA%\\NVIDIA\\DXCache;%LOCALAPPDATA%\\NVIDIA\\GLCache;%LOCALAPPDATA%\\AMD\\DxCache",
     "显卡驱动编译的 3D 着色器缓存。",
     "安全清理，系统与游戏会在下次启动时自动重建。", 0, 0, 2, nullptr},
    {"cdrive.social_cache", "temp_dump", "C 盘安全缓存与日志",
     "办公软件网页缓存 (钉钉 / 飞书)",
     "%APPDATA%\\DingTalk\\globalStorage\\cefCache;%APPDATA%\\LarkShell\\Cache",
     "钉钉与飞书桌面端在 C 盘 AppData 下生成的网页与静态资源缓存。",
     "完全不触碰任何聊天记录与接收文件；下次打开微应用时自动重建。", 0, 0, 0, nullptr},
    {"cdrive.crash_wer", "sys_update", "诊断转储文件（按需勾选）",
     "应用崩溃转储与错误报告 (CrashDumps / Minidump / WER)",
     "%LOCALAPPDATA%\\CrashDumps;%SystemRoot%\\Minidump;%LOCALAPPDATA%\\Microsoft\\Windows\\WER;%ProgramData%\\Microsoft\\Windows\\WER",
     "程序闪退、系统蓝屏 (BSOD) 与错误报告生成的历史内存转储文件。",
     "清理后无法用调试器回溯旧崩溃原因，不影响系统与任何软件运行。", 1, 0, 3, nullptr},
    {"cdrive.windows_old", "sys_giant", "系统级大文件与旧版备份（仅诊断）",
     "Windows.old 旧版系统备份",
     "%SystemDrive%\\Windows.old",
     "Windows 大版本升级后保留的旧系统回退备份，常占用 10~30 GB 空间。",
     "**仅诊断占用，不自动删除。** 如确认无需回退旧版系统，请使用 Windows 自带「设置 → 系统 → 存储 → 临时文件」安全清理。", 2, 4, 3, nullptr},
    {"cdrive.hiberfil", "sys_giant", "系统级大文件与旧版备份（仅诊断）",
     "系统休眠镜像文件 (hiberfil.sys)",
     "%SystemDrive%\\hiberfil.sys",
     "Windows 休眠、快速启动与笔记本低电量自动休眠保护所需的内存镜像文件。",
     "**仅诊断占用，不自动关闭休眠**（防止笔记本低电量掉电丢失未保存文档）。", 2, 4, 1, nullptr},
    {"cdrive.pagefile", "sys_giant", "系统级大文件与旧版备份（仅诊断）",
     "虚拟内存交换文件 (pagefile.sys / swapfile.sys)",
     "%SystemDrive%\\pagefile.sys;%SystemDrive%\\swapfile.sys",
     "Windows 内核虚拟内存分页交换文件，用于支撑大型软件、游戏与系统内存峰值。",
     "**仅展示占用，严禁自动删除。** 若 C 盘紧张，可在「系统属性 → 高级 → 性能设置 → 虚拟内存」中调整。", 2, 4, 1, nullptr},
    {"cdrive.social_userdata", "app_bloat", "个人数据与虚拟磁盘（仅诊断与定位）",
     "微信 / QQ 聊天记录与接收文件目录 (WeChat Files / Tencent Files)",
     "%USERPROFILE%\\Documents\\WeChat Files;%USERPROFILE%\\Documents\\xwechat_files;%USERPROFILE%\\Documents\\Tencent Files",
     "微信和 QQ 默认将聊天图片、视频与接收文件存放在 C 盘「文档」目录下，常达数十至上百 GB。",
     "**仅统计占用与定位，绝不自动删除或搬移聊天数据。** 请在微信/QQ 官方「设置 → 文件管理」中安全更改存储路径。", 2, 4, 3, nullptr},
    {"cdrive.dev_pkg_cache", "app_bloat", "个人数据与虚拟磁盘（仅诊断与定位）",
     "开发者全局包缓存 (npm / pip / NuGet / Cargo / Gradle / Conda)",
     "%LOCALAPPDATA%\\npm-cache;%LOCALAPPDATA%\\pip\\Cache;%LOCALAPPDATA%\\Yarn\\Cache;%LOCALAPPDATA%\\pnpm-cache;%USERPROFILE%\\.nuget\\packages;%USERPROFILE%\\.cargo\\registry\\cache;%USERPROFILE%\\.gradle\\caches;%USERPROFILE%\\.conda\\pkgs",
     "开发工具默认存放在 C 盘的全局依赖包仓库。",
     "**仅统计占用与定位，不自动删除**（避免离线或内网开发环境构建失败）。建议通过各包管理器官方清理命令维护。", 2, 4, 3, nullptr},
    {"cdrive.wsl_docker", "app_bloat", "个人数据与虚拟磁盘（仅诊断与定位）",
     "WSL2 / Docker 虚拟磁盘镜像 (.vhdx 容器存储)",
     "%LOCALAPPDATA%\\Docker\\wsl;%LOCALAPPDATA%\\Packages",
     "WSL2 Linux 子系统与 Docker Desktop 在 C 盘创建的虚拟磁盘镜像 (ext4.vhdx)。",
     "**仅统计占用并提供定位。** 建议在 Docker Desktop 官方设置中将磁盘镜像位置迁移至非系统盘。", 2, 4, 4, ".vhdx"},
    {"cdrive.user_folders", "app_bloat", "个人数据与虚拟磁盘（仅诊断与定位）",
     "C 盘「下载」与「桌面」目录 (Downloads / Desktop)",
     "%USERPROFILE%\\Downloads;%USERPROFILE%\\Desktop",
     "浏览器下载文件与桌面文件默认保存在 C 盘用户目录中。",
     "**仅统计占用，绝不自动删除个人文件。** 可点「定位」自行整理，或用「空间管理」排查重复文件与安装包。", 2, 4, 2, nullptr},
};

// Indexed by actionKind 0 to 3, so the order is part of the meaning. CDriveActionBadge bounds the
// index with a literal 4, which has to change together with this list.
const char* const kBadges[] = {"直接清理", "移入隔离区", "清空回收站", "关闭休眠释放"};
const char kLocateOnlyBadge[] = "仅诊断与定位";

// Bytes outside A to Z pass unchanged, so UTF-8 sequences are compared byte for byte.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
}  // namespace

const CDriveRule* CDriveRuleTable() { return kCDriveRules; }

// Kind 4 and every value out of range, such as -1, get the locate-only text, so an unknown kind
// never promises an action.
const char* CDriveActionBadge(i32 actionKind) {
  return actionKind >= 0 && actionKind < 4 ? kBadges[actionKind] : kLocateOnlyBadge;
}

bool IsCDriveTempRule(const char* id) { return PathEqualsNoCaseSep(id, "cdrive.temp_all"); }

// For "a;;b;" the pieces are "a", an empty one that is skipped, and "b"; the closing semicolon
// leaves p on the terminator and ends the loop, so the count is 2. out needs room for
// kCDriveMaxPaths strings, and its old contents are overwritten without being released. A null
// paths gives 0.
i32 SplitRulePaths(const char* paths, NString* out) {
  i32 count = 0;
  for (const char* p = paths; p && *p && count < kCDriveMaxPaths;) {
    const char* end = strchr(p, ';');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if (n > 0) out[count++] = StringFromData(p, static_cast<i32>(n));
    if (!end) break;
    p = end + 1;
  }
  return count;
}

// Compares the last m bytes: "ext4.VHDX" against ".vhdx" has n 9 and m 5, so it starts at index 4.
// An empty suffix matches like a null one.
bool NameHasSuffix(const char* name, const char* suffix) {
  if (!suffix) return true;
  size_t n = strlen(name), m = strlen(suffix);
  if (m > n) return false;
  for (size_t i = 0; i < m; ++i)
    if (LowerAscii(name[n - m + i]) != LowerAscii(suffix[i])) return false;
  return true;
}
