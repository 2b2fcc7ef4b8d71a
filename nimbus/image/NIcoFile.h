// NIcoFile: Windows icon (.ico) and cursor (.cur) files. The directory is validated and the whole file
// kept; each entry's image (a complete PNG, or a DIB with its AND mask) is decoded on request.
#pragma once
#include "NImageFile.h"

struct NIcoEntry {
  i32 width;   // 1..256 (0 in the file means 256)
  i32 height;
  u8 colorCount;
  u16 planes;
  u16 bitCount;
  u32 bytesInResource;
  u32 imageOffset;
  u8 kind;  // 2 PNG, 1 DIB, 0 unknown
};

struct NIcoFile {
  NImageFile base;
  u16 type;  // 1 icon, 2 cursor
  u16 imageCount;
  NByteArray entries;  // NIcoEntry records
  NByteArray fileBytes;
};

void IcoFileInit(NIcoFile* ico);
void IcoFileReset(NIcoFile* ico);

bool IcoFileGetEntry(const NIcoFile* ico, i32 index, NIcoEntry* out);
NByteArray IcoFileGetEntryBytes(const NIcoFile* ico, i32 index);
// The entry's RGBA pixels; empty on failure. *width and *height (optional) get the decoded bitmap's
// own size, which is what the pixels are laid out in.
NByteArray DecodeIcoEntry(const NIcoFile* ico, i32 index, i32* width, i32* height);
// The largest and deepest image of a loaded file.
bool DecodeBestIcoEntry(const NIcoFile* ico, i32* width, i32* height, NByteArray* out);
