/*
 * Reads a small file into one string in a single pass, or hands a text to the atomic writer with
 * its length. A short read gives the null string rather than partial text.
 */
#include "TextFile.h"

#include <string.h>

#include "NClasses/NAtomicFile.h"
#include "NClasses/NFileHandle.h"

NString ReadTextFile(const char* path, i64 limit) {
  NFileHandle h;
  FileHandleInit(&h);
  if (!path || !FileOpenRead(&h, path)) return StringNull();
  u64 size = FileSize(&h);
  NString text = StringNull();
  // A size beyond the i64 range would turn negative and pass the limit test; the last bound stops
  // it and keeps the i32 casts exact.
  if (size > 0 && i64(size) <= limit && size <= 0x7FFFFFFEull) {
    char* buffer = StringSetLength(&text, i32(size));
    i32 got = buffer ? FileReadBuffer(&h, buffer, i32(size)) : -1;
    if (got != i32(size)) {
      StringRelease(&text);
    } else {
      // The text ends at a NUL the file may hold.
      i32 length = i32(strnlen(buffer, size));
      if (length != i32(size)) {
        NString cut = StringLeft(&text, length);
        StringRelease(&text);
        text = cut;
      }
    }
  }
  FileHandleClose(&h);
  return text;
}

bool WriteTextFileAtomic(const char* path, const char* text) {
  if (!text) text = "";
  return WriteFileAtomic(path, text, u32(strlen(text)));
}
