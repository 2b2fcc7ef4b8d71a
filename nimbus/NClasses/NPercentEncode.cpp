/*
 * Encodes text by copying runs of kept bytes whole and writing an escape for each byte between
 * them.
 */
#include "NPercentEncode.h"

#include <string.h>

namespace {

bool Unreserved(u8 c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

void PercentEncodeAppend(NString* out, const char* text, const char* alsoKept) {
  if (!text) return;
  static const char kHex[] = "0123456789ABCDEF";
  const char* run = text;  // start of the pending run of kept bytes
  for (const char* p = text; *p; ++p) {
    u8 c = static_cast<u8>(*p);
    if (Unreserved(c) || (alsoKept && strchr(alsoKept, c))) continue;
    if (p > run) StringAppendData(out, run, static_cast<i32>(p - run));
    // The high four bits give the first digit, the low four the second: a space (0x20) becomes
    // %20, the byte 0xC3 becomes %C3.
    char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    StringAppendData(out, escaped, 3);
    run = p + 1;
  }
  StringAppendCStr(out, run);
}
