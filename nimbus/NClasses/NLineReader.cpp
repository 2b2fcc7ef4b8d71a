/*
 * Steps through a buffer without copying: lines point into the caller's data, which must outlive
 * them. For "a\nb", LineReaderNext gives "a", then false without moving, and LineReaderRest gives
 * "b".
 */
#include "NLineReader.h"

#include <string.h>

void LineReaderInit(NLineReader* r, const char* data, i64 length) {
  r->data = data;
  r->length = data && length > 0 ? length : 0;
  r->pos = 0;
}

bool LineReaderNext(NLineReader* r, const char** line, i64* length) {
  if (r->pos >= r->length) return false;
  const char* at = r->data + r->pos;
  const char* end = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(r->length - r->pos)));
  if (!end) return false;
  *line = at;
  *length = end - at;
  r->pos += *length + 1;
  return true;
}

i64 LineReaderRest(const NLineReader* r, const char** rest) {
  *rest = r->data ? r->data + r->pos : r->data;
  return r->length - r->pos;
}
