// Stand-in for the native test build: %NAME% from the process environment, names as written.
#include <stdlib.h>
#include <string.h>

#include "EnvExpand.h"

NString ExpandEnvUtf8(const char* text) {
  if (!text) return StringNull();
  NString out = StringFromCStr("");
  const char* p = text;
  while (*p) {
    const char* open = strchr(p, '%');
    if (!open) {
      StringAppendCStr(&out, p);
      break;
    }
    StringAppendData(&out, p, static_cast<i32>(open - p));
    const char* close = strchr(open + 1, '%');
    if (!close) {
      StringAppendCStr(&out, open);
      break;
    }
    NString name = StringFromData(open + 1, static_cast<i32>(close - open - 1));
    const char* value = StringLength(&name) > 0 ? getenv(StringData(&name)) : nullptr;
    StringRelease(&name);
    if (value) {
      StringAppendCStr(&out, value);
      p = close + 1;
    } else {
      // Left as written, like the system does; the closing '%' may open the next name.
      StringAppendData(&out, open, static_cast<i32>(close - open));
      p = close;
    }
  }
  if (StringLength(&out) >= 2048 || StringFindChar(&out, '%') >= 0) {
    StringRelease(&out);
    return StringNull();
  }
  return out;
}
