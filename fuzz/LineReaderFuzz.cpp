// The line reader on arbitrary bytes: its lines, each with the LF after it, and then its rest give back
// the input exactly, no line holds an LF, and the rest holds none.
#include <stdlib.h>
#include <string.h>

#include "NClasses/NLineReader.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > 1 << 20) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  NLineReader r;
  LineReaderInit(&r, text, static_cast<i64>(size));
  const char* line;
  i64 n;
  i64 at = 0;
  while (LineReaderNext(&r, &line, &n)) {
    if (line != text + at || n < 0 || at + n >= static_cast<i64>(size) || line[n] != '\n') abort();
    if (memchr(line, '\n', static_cast<size_t>(n))) abort();
    at += n + 1;
  }
  const char* rest;
  i64 restLength = LineReaderRest(&r, &rest);
  if (rest != text + at || at + restLength != static_cast<i64>(size)) abort();
  if (restLength > 0 && memchr(rest, '\n', static_cast<size_t>(restLength))) abort();
  return 0;
}
