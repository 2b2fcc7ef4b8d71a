#include "NLangFile.h"

#include <string.h>

namespace {

bool IsSeparator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

const char* LanguageTokenFromBytes(const void* data, i32 size) {
  if (!data || size <= 0) return "auto";
  if (size > kLangFileMaxBytes) size = kLangFileMaxBytes;
  const char* p = static_cast<const char*>(data);
  i32 i = 0;
  while (i < size && IsSeparator(p[i])) ++i;
  i32 start = i;
  while (i < size && p[i] != 0 && !IsSeparator(p[i])) ++i;
  const i32 n = i - start;
  static const char* const kTokens[] = {"zh", "en", "auto"};
  for (const char* token : kTokens) {
    if (static_cast<size_t>(n) == strlen(token) && memcmp(p + start, token, n) == 0) return token;
  }
  return "auto";
}
