// NAvifFile: an AVIF image or image sequence. Parse checks the signature and reads the summary of the
// primary image from the box tree, and keeps a copy of the file; pixels are decoded on request.
#pragma once
#include "NAvifBoxTree.h"
#include "image/NImageFile.h"

struct NAvifFile {
  NImageFile base;
  i32 width, height;  // after clean aperture and rotation
  u8 bitDepth;        // 8, 10 or 12
  u8 monochrome;
  u8 hasAlpha;
  u8 isSequence;  // the file carries the "avis" brand; only its primary item is decoded
  NByteArray fileBytes;
};

void AvifFileInit(NAvifFile* file);
// Resets the fields, the file bytes and the loaded flag, records the failure and answers false.
bool AvifFileFail(NAvifFile* file, i32 code, const char* text);
// Sizes 0 and false unless the file is loaded with a non-zero size; else the decode of the kept bytes, which
// must come out at that size.
bool AvifFileDecodeToRgba(const NAvifFile* file, NByteArray* out, i32* width, i32* height);
