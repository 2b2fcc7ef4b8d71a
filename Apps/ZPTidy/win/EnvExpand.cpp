#include "EnvExpand.h"

NString ExpandPathTemplate(const char* text) {
  if (!text || !*text) return StringNull();
  return ExpandEnvUtf8(text);
}
