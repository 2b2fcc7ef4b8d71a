/*
 * Keeps what one scan has already learned, so that later files need not ask the system again: the
 * volume, asked once, and a ring of folder paths with their final paths. ReadOnlyScanInit must run
 * before any other call and ReadOnlyScanRelease after the last.
 */
#include "ReadOnlyFile.h"

#include <string.h>

void ReadOnlyScanInit(NReadOnlyScan* scan) {
  memset(scan, 0, sizeof(*scan));
  for (i32 i = 0; i < kReadOnlyScanFolders; ++i) {
    scan->folders[i] = StringNull();
    scan->finals[i] = StringNull();
  }
}

void ReadOnlyScanRelease(NReadOnlyScan* scan) {
  for (i32 i = 0; i < kReadOnlyScanFolders; ++i) {
    StringRelease(&scan->folders[i]);
    StringRelease(&scan->finals[i]);
  }
}

const NString* ReadOnlyScanFolder(const NReadOnlyScan* scan, const NString* folder) {
  for (i32 i = 0; i < kReadOnlyScanFolders; ++i)
    if (StringLength(&scan->folders[i]) > 0 && StringEquals(&scan->folders[i], folder)) return &scan->finals[i];
  return nullptr;
}

// Slots are replaced in turn: with eight, the ninth folder overwrites slot 0. The returned pointer
// therefore holds good only until its slot comes round again.
const NString* ReadOnlyScanRemember(NReadOnlyScan* scan, const NString* folder, NString* final) {
  i32 slot = scan->next;
  scan->next = (slot + 1) % kReadOnlyScanFolders;
  StringAssign(&scan->folders[slot], folder);
  StringRelease(&scan->finals[slot]);
  scan->finals[slot] = StringMove(final);
  return &scan->finals[slot];
}

bool ReadOnlyFileIdentityIn(NReadOnlyScan* scan, const NFileHandle* h, NFileIdentity* out) {
  // Marked as asked before the answer is known, so a failure is kept too and every later call
  // returns false.
  if (!scan->volumeAsked) {
    scan->volumeAsked = 1;
    scan->volumeKnown = ReadOnlyFileVolume(h, &scan->volume);
  }
  u64 index = 0;
  if (!scan->volumeKnown || !ReadOnlyFileIndex(h, &index)) return false;
  out->volume = scan->volume;
  out->index = index;
  return true;
}
