/*
 * Turns the error code of a refused folder into a fixed Chinese reason, and a reason into a
 * message for the user. FolderRefusalText only picks the constant; FolderRefusalMessage translates
 * it and adds the folder. RuleFolderOf resolves a rule's path template and hands back the
 * untranslated reason, so translating it is left to its caller.
 */
#include "FolderRefusal.h"

#include "AppText.h"
#include "EnvExpand.h"
#include "NClasses/NHeldFolder.h"
#include "NClasses/NKnownFolders.h"

const char kRefusedLink[] = "途经链接或重解析点，已拒绝使用";
const char kRefusedNotLocal[] = "不在本机的固定磁盘上，已拒绝使用";
const char kRefusedOtherKind[] = "该位置被其他类型的项目占用，已拒绝使用";
const char kRefusedOutsideProfile[] = "用户文件夹不在当前用户自己的配置文件夹内，已拒绝使用";
const char kRefusedNoProfile[] = "系统没有记录当前用户的配置文件夹，已拒绝使用用户文件夹";
const char kRefusedMissing[] = "文件夹不存在";
const char kRefusedUnknownVariable[] = "路径模板含有系统文件夹以外的变量";
const char kRefusedOther[] = "无法打开，已拒绝使用";

const char* FolderRefusalText(u32 error) {
  switch (error) {
    case kHeldFolderChanged: return kRefusedLink;
    case kHeldFolderNotLocal: return kRefusedNotLocal;
    case kHeldFolderNotFolder: return kRefusedOtherKind;
    case kKnownFolderOutsideProfile: return kRefusedOutsideProfile;
    case kKnownFolderNoProfile: return kRefusedNoProfile;
    case kFileAtNotFound:
    case kFileAtPathNotFound: return kRefusedMissing;
    case 203: return kRefusedUnknownVariable;
    default: return kRefusedOther;
  }
}

NString FolderRefusalMessage(u32 error, const char* folder) {
  NString out = StringFromCStr(AppTranslate(FolderRefusalText(error)));
  // The folder is added as given, untranslated; a null or empty one leaves no empty brackets
  // behind.
  if (folder && *folder) {
    StringAppendCStr(&out, " (");
    StringAppendCStr(&out, folder);
    StringAppendChar(&out, ')');
  }
  return out;
}

const char* RuleFolderOf(const char* pathTemplate, NString* out) {
  *out = StringNull();
  if (!pathTemplate || !*pathTemplate) return nullptr;
  u32 error = ResolvePathTemplate(pathTemplate, out);
  // Null is also returned when an error left out empty, so null alone does not mean a usable
  // folder: check that out holds text as well.
  return error != 0 && StringLength(out) > 0 ? FolderRefusalText(error) : nullptr;
}
