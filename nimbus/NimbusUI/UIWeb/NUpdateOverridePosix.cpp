// Stand-in for the native test build, which has no held-folder layer: the file is read by its path.
#include "NClasses/NFileHandle.h"
#include "NClasses/NPath.h"
#include "NUpdateCheck.h"

NString ReadUpdateOverride(const char* base, const char* folder) {
  if (!base || !*base || !folder || !*folder) return StringNull();
  NString relative = StringFromCStr(folder);
  StringAppendCStr(&relative, "\\update_override.json");
  char* chars = StringChars(&relative);
  // The folder's segments arrive joined by backslashes, which are not separators in POSIX paths.
  for (i32 i = 0; i < StringLength(&relative); ++i)
    if (chars[i] == '\\') chars[i] = '/';
  NString path = PathJoin(base, StringData(&relative));
  StringRelease(&relative);
  NFileHandle file;
  FileHandleInit(&file);
  NString text = StringNull();
  if (FileOpenRead(&file, StringData(&path))) {
    u64 size = FileSize(&file);
    // Tested before the size is narrowed to i32. A file of 0 or 65537 bytes leaves the text null.
    if (size >= 1 && size <= 65536) {
      i32 count = 0;
      NByteArray data = FileRead(&file, i32(size), &count);
      // A short read is dropped whole, so the caller does not get the first part of a file as if
      // it were all of it.
      if (count == i32(size)) text = StringFromData(BytesData(&data), count);
      BytesRelease(&data);
    }
    FileHandleClose(&file);
  }
  StringRelease(&path);
  return text;
}
