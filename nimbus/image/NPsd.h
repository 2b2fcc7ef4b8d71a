// The merged composite image of a layered document (version 1) or large document (version 2): header,
// the colour-mode palette, and the image data section, raw or PackBits, at 8 or 16 bits. Layers are
// skipped, never read.
#pragma once
#include "NClasses/NByteArray.h"

struct PsdHeader {
  u16 version;  // 1 or 2
  u16 channels;
  u32 height;
  u32 width;
  u16 depth;
  u16 mode;
};

bool IsPsd(const u8* bytes, i32 length);
bool PsdReadHeader(const u8* bytes, i32 length, PsdHeader* header);
// On success out holds width x height x 4 bytes R, G, B, A.
bool DecodePsdComposite(const u8* bytes, i32 length, i32* width, i32* height, NByteArray* out);
