#include "CommandExePath.h"

NString ExePathOfCommand(const char* command, NIsFileFn isFile, void* user) {
  if (!command) return StringNull();
  while (*command == ' ' || *command == '\t') ++command;
  if (*command == '"') {
    const char* start = command + 1;
    const char* end = start;
    while (*end && *end != '"') ++end;
    return StringFromData(start, static_cast<i32>(end - start));
  }
  // Unquoted: a path under "C:\Program Files\" holds blanks, so each blank-ended prefix is tried as a file.
  // A share path is never probed: asking for its attributes opens a network connection.
  bool share = (command[0] == '\\' || command[0] == '/') && (command[1] == '\\' || command[1] == '/');
  if (share) isFile = nullptr;
  NString prefix = StringNull();
  for (const char* p = command; *p; ++p) {
    if (*p != ' ') continue;
    StringRelease(&prefix);
    prefix = StringFromData(command, static_cast<i32>(p - command));
    if (isFile && StringLength(&prefix) > 0 && isFile(StringData(&prefix), user)) return prefix;
  }
  StringRelease(&prefix);
  const char* end = command;
  while (*end && *end != ' ') ++end;
  return StringFromData(command, static_cast<i32>(end - command));
}
