/*
 * Keeps the self-test's folder path in one fixed buffer, where an empty text means none is set,
 * and builds the folder's name.
 */
#include "SelfTestSandbox.h"

#include <string.h>

namespace {
char g_sandbox[1024];
}  // namespace

NString SelfTestDataDir() { return g_sandbox[0] ? StringFromCStr(g_sandbox) : StringNull(); }

bool SetSelfTestDataDirPath(const char* path) {
  if (!path || !*path) {
    g_sandbox[0] = 0;
    return true;
  }
  size_t n = strlen(path);
  // The terminator needs a byte too: 1023 bytes fit, 1024 are refused and the earlier path stays
  // in force.
  if (n >= sizeof(g_sandbox)) return false;
  memcpy(g_sandbox, path, n + 1);
  return true;
}

NString SelfTestFolderName(const char* name, u32 processId, const u8* random) {
  NString out = StringNull();
  if (name) {
    // 48 bytes of text: a multi-byte character contributes one '_' per byte.
    for (i32 i = 0; i < 48 && name[i]; ++i) {
      char c = name[i];
      bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      StringAppendChar(&out, keep ? c : '_');
    }
  }
  // Reached for a null name as well as an empty one.
  if (StringLength(&out) == 0) StringAppendCStr(&out, "app");
  StringAppendCStr(&out, "_selftest_");
  NString pid = UInt32ToString(processId);
  StringAppend(&out, &pid);
  StringRelease(&pid);
  if (random) {
    static const char kHex[] = "0123456789abcdef";
    StringAppendChar(&out, '_');
    for (i32 i = 0; i < 4; ++i) {
      // High half first: the byte 0x3A becomes "3a", so four bytes give eight digits.
      StringAppendChar(&out, kHex[random[i] >> 4]);
      StringAppendChar(&out, kHex[random[i] & 15]);
    }
  }
  return out;
}
