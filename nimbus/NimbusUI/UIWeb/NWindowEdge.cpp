/*
 * Finds the edge name by plain text search, without parsing JSON, so a space after the colon gives
 * -1.
 */
#include <string.h>

#include "NWindowCommands.h"

i32 ParseEdgeName(const char* args) {
  if (!args) return -1;
  const char* p = strstr(args, "\"edge\":\"");
  if (!p) return -1;
  p += 8;
  char name[4] = {};
  i32 n = 0;
  // Three characters at most, so name[3] stays zero and ends the string.
  while (n < 3 && p[n] && p[n] != '"') {
    name[n] = p[n];
    ++n;
  }
  // A longer name ("left") must not match its first letters.
  if (p[n] && p[n] != '"') return -1;
  static const char* const kNames[8] = {"l", "r", "t", "b", "tl", "tr", "bl", "br"};
  // "tl" sits at index 4 and gives 5.
  for (i32 i = 0; i < 8; ++i)
    if (strcmp(name, kNames[i]) == 0) return i + 1;
  return -1;
}
