/*
 * Decides containment by text: "C:\App" holds "C:\App\a.exe" but not "C:\Apps\a.exe", whose byte
 * after the prefix is no separator.
 */
#include "ProcessImage.h"

#include <string.h>

#include "PathCompare.h"

bool ImageInFolder(const char* image, const char* folder) {
  if (!image || !folder) return false;
  size_t n = strlen(folder);
  if (n == 0 || n >= strlen(image)) return false;
  if (!PathPrefixEqualsNoCase(image, folder, static_cast<i32>(n))) return false;
  return PathTextIsSeparator(folder[n - 1]) || PathTextIsSeparator(image[n]);
}
