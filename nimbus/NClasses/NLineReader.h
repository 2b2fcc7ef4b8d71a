// The lines of a byte buffer, each ended by LF (a CR before it stays in the line). A last line without
// its LF is not a line: in a file that is only ever appended whole lines, it is what a write cut short
// left behind, and a reader that took it for a record would act on part of one. It stays in the reader
// as the rest, for the caller to judge.
#pragma once
#include "NTypes.h"

struct NLineReader {
  const char* data;
  i64 length;
  i64 pos;  // where the next line begins
};

void LineReaderInit(NLineReader* r, const char* data, i64 length);  // null data reads as empty
// The next whole line, without its LF; false when no whole line is left.
bool LineReaderNext(NLineReader* r, const char** line, i64* length);
// What is left after the lines read so far; once LineReaderNext returned false, the cut last line (no LF
// in it), or nothing. Returns its length.
i64 LineReaderRest(const NLineReader* r, const char** rest);
