// The reasons the program gives when it refuses a folder or a file of its own or of the user: a link on
// the way, another kind of volume, a user folder outside the user's own profile folder (NHeldFolder.h,
// NKnownFolders.h). The texts are Chinese, translated when they are written.
#pragma once
#include "NClasses/NString.h"

extern const char kRefusedLink[];           // "途经链接或重解析点，已拒绝使用"
extern const char kRefusedNotLocal[];       // "不在本机的固定磁盘上，已拒绝使用"
extern const char kRefusedOtherKind[];      // "该位置被其他类型的项目占用，已拒绝使用"
extern const char kRefusedOutsideProfile[]; // "用户文件夹不在当前用户自己的配置文件夹内，已拒绝使用"
extern const char kRefusedNoProfile[];      // "系统没有记录当前用户的配置文件夹，已拒绝使用用户文件夹"
extern const char kRefusedMissing[];        // "文件夹不存在"
extern const char kRefusedUnknownVariable[];  // "路径模板含有系统文件夹以外的变量"
extern const char kRefusedOther[];          // "无法打开，已拒绝使用"

// The error is one of those refusals (not a plain failure to read or write).
inline bool IsFolderRefusal(u32 error) { return (error & 0x20000000u) != 0; }
// The reason for an error of those files (never null; the untranslated text).
const char* FolderRefusalText(u32 error);
// "<translated reason> (<folder>)", or the reason alone when folder is empty.
NString FolderRefusalMessage(u32 error, const char* folder);

// A rule's folder from its path template (EnvExpand.h): null with the folder in out, or the reason its
// folder was refused with the refused folder in out. Null with out empty when the template names no
// folder at all.
const char* RuleFolderOf(const char* pathTemplate, NString* out);
