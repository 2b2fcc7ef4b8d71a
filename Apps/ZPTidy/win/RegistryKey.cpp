#include "RegistryKey.h"

#include "AppText.h"

const char kRegKeyLinkRefused[] = "注册表键是链接，已拒绝使用";

i32 RegKeyLevelLength(const char* path, i32 at) {
  if (!path) return -1;
  i32 n = 0;
  while (path[at + n] && path[at + n] != '\\') ++n;
  return n > 0 ? n : -1;
}

NString RegKeyLevelName(bool machine, const char* path, i32 end) {
  NString out = StringFromCStr(machine ? "HKLM\\" : "HKCU\\");
  StringAppendData(&out, path, end);
  return out;
}

bool IsClassesLevel(const char* path, i32 end) {
  static const char kClasses[] = "software\\classes";
  if (!path || end != i32(sizeof kClasses - 1)) return false;
  for (i32 i = 0; i < end; ++i) {
    char c = path[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kClasses[i]) return false;
  }
  return true;
}

NString RegKeyRefusal(const NRegKey* key) {
  NString out = StringFromCStr(AppTranslate(kRegKeyLinkRefused));
  if (key && StringLength(&key->refused) > 0) {
    StringAppendCStr(&out, " (");
    StringAppend(&out, &key->refused);
    StringAppendChar(&out, ')');
  }
  return out;
}

void RegKeyKeepRefusal(const NRegKey* key, i32 result, NString* refusal) {
  if (result != kRegKeyLink || !refusal || StringLength(refusal) > 0) return;
  StringRelease(refusal);
  *refusal = RegKeyRefusal(key);
}
