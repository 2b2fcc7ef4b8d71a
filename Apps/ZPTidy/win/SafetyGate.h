// The safety gate: every folder the cleaner scans, empties, restores into or hands to the Recycle Bin is
// judged here first. Reasons are static texts (the gate's own are stored untranslated, the Recycle Bin
// rules' ones translated); a reason holder may be null.
#pragma once
#include "NClasses/NKnownFolders.h"
#include "NClasses/NString.h"

// Reason texts.
extern const char kGateEmptyPath[];          // "空路径"
extern const char kGateUnexpanded[];         // "变量未展开"
extern const char kGateDotDot[];             // "路径含 .."
extern const char kGateVolumeRootLike[];     // "疑似卷根"
extern const char kGateProtectedRoot[];      // "目标是受保护的根目录本身"
extern const char kGateVolumeRoot[];         // "卷根"
extern const char kGateNotDrivePath[];       // "非绝对盘符路径"
extern const char kGateSystemUserRoot[];     // "目标是受保护的系统或用户根目录"
extern const char kGateInsideSystem[];       // "目标位于受保护的系统目录内"
extern const char kGatePathTooLong[];        // "路径过长"
extern const char kGateUnjudged[];           // "无法判断目标是否受保护"
extern const char kGateOtherProfile[];       // "目标位于其他用户的配置文件夹内"
extern const char kTrashProgramFolder[];     // "位于系统或已安装程序目录内, 请使用正规卸载流程"
extern const char kTrashUserTopFolder[];     // "不能将用户顶级目录本身移入回收站"

// True when the path (expanded and absolute) may be cleaned. The path is judged as written, as the
// system will read it, as what it leads to on disk, and by what the folders are (the identity of the
// path and of each existing folder above it against the protected folders'), so a spelling variant, a
// link or a drive letter mapped onto a protected folder is refused like the folder itself. A folder
// inside another user's profile (SystemFolders.h), or the folder holding the profiles, is refused too.
bool CheckCleanTarget(const char* path, const char** why);
// The second stage of the gate on one form of a path (true = allowed).
bool CheckProtectedPath(const char* path, const char** why);
// True when the path must NOT go to the Recycle Bin (the reason, translated, in why); false when it may.
// A path of 32,767 UTF-16 units or more (or not UTF-8) is refused before any platform call.
bool CheckTrashTarget(const char* path, const char** why);

// A batch of checks on one thread (a restore of many files): while it is open, the protected rows are
// expanded, resolved and identified once instead of at every check, and so are the system's and the
// user's folders (NKnownFolders.h) for anything else the batch resolves. Nothing else changes.
struct NGateBatch {
  void* rows;
  void* previous;
  NKnownFolderBatch folders;
};
void GateBatchBegin(NGateBatch* batch);
void GateBatchEnd(NGateBatch* batch);
