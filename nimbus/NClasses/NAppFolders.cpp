/*
 * Keeps one process-wide folder override in a fixed buffer, where a zero first byte means that
 * none is set.
 */
#include "NAppFolders.h"

#include <string.h>

static char g_dataDirOverride[1024];

bool SetDataDirOverride(const char* text) {
  if (!text || !*text) {
    g_dataDirOverride[0] = 0;
    return true;
  }
  size_t n = strlen(text);
  if (n >= sizeof(g_dataDirOverride)) return false;
  memcpy(g_dataDirOverride, text, n + 1);
  return true;
}

const char* DataDirOverride() { return g_dataDirOverride[0] ? g_dataDirOverride : nullptr; }
