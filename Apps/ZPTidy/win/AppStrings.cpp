/*
 * Pairs the Chinese interface texts with their English wording and hands the table to the
 * dictionary. The Chinese text is also the look-up key, so a change to its wording must be made
 * both here and where the code asks for it.
 */
#include "AppStrings.h"

// Must stay identical to the Chinese column of the first row, or the window title no longer finds
// its English form.
const char kAppTitleChinese[] = "Zephra系统优化";

// One row per text: {"中文", "English"}. New rows go at the end of the table.
const NDictPair kAppStrings[] = {
    {"Zephra系统优化", "Zephra Cleaner"},
    {"另一个扫描正在进行", "Another scan is already in progress"},
    {"另一个任务正在进行", "Another task is already in progress"},
    {"没有勾选任何规则", "No cleanup rules selected"},
    {"无法创建后台工作线程", "Could not start the background worker thread"},
    {"这个平台还没有接系统信息采集", "System profile collection is not implemented on this platform"},
    {"选择目标文件夹", "Select Target Folder"},
    {"清理", "Cleanup"},
    {"空路径", "Empty path"},
    {"变量未展开", "Unexpanded variable in path"},
    {"路径含 ..", "Path contains .."},
    {"疑似卷根", "Looks like a volume root"},
    {"目标是受保护的根目录本身", "Target is a protected root folder itself"},
    {"卷根", "Volume root"},
    {"非绝对盘符路径", "Not an absolute path with a drive letter"},
    {"目标是受保护的系统或用户根目录", "Target is a protected system or user root folder"},
    {"目标位于受保护的系统目录内", "Target is inside a protected system folder"},
    {"位于系统或已安装程序目录内, 请使用正规卸载流程",
     "Inside a system or installed-program folder; use the program's proper uninstaller"},
    {"不能将用户顶级目录本身移入回收站", "A top-level user folder itself cannot be moved to the Recycle Bin"},
    {"移入回收站失败 (可能被占用、无权限或所在磁盘未启用回收站)",
     "Could not move to the Recycle Bin (the item may be in use, access may be denied, or the drive has no "
     "Recycle Bin)"},
    {"未能移入回收站, 已被永久删除", "Could not be moved to the Recycle Bin; it was deleted permanently"},
    {"移入系统回收站", "Moved to the Recycle Bin"},
};

// Computed from the array, so a new row needs no other edit.
const i32 kAppStringCount = i32(sizeof kAppStrings / sizeof kAppStrings[0]);

// This text has no row in kAppStrings, so the installed table offers no English for it.
const char* const kAppChineseOnlyTexts[] = {
    "下载目录与桌面里 1MB 以上的安装包与镜像文件 (msi/msix/appxbundle/dmg/pkg/iso)。不触碰普通压缩包与绿色程序；勾选后移入系统回收站。",
};

const i32 kAppChineseOnlyCount = i32(sizeof kAppChineseOnlyTexts / sizeof kAppChineseOnlyTexts[0]);

void InstallAppStrings() { InstallDictionary(kAppStrings, kAppStringCount); }
