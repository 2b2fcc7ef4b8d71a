// NTgaFile: a Truevision TGA file. TGA has no magic, so the header check is strict; the file's bytes are
// kept and decoded to RGBA on request.
#pragma once
#include "NImageFile.h"

struct TgaHeader {
  u8 idLength;
  u8 colorMapType;  // 0 or 1
  u8 imageType;
  u16 colorMapFirst;
  u16 colorMapLength;
  u8 colorMapEntrySize;  // bits
  u16 xOrigin;
  u16 yOrigin;
  u16 width;
  u16 height;
  u8 pixelDepth;  // bits
  u8 descriptor;
  bool topDown;      // descriptor bit 5
  bool rightToLeft;  // descriptor bit 4
  bool rle;      // image type 9, 10 or 11
};

struct NTgaFile {
  NImageFile base;
  TgaHeader header;
  NByteArray bytes;
};

void TgaFileInit(NTgaFile* tga);
bool TgaFileFail(NTgaFile* tga, i32 code, const char* text);
// header may be null.
bool TgaReadHeader(const u8* data, i32 len, TgaHeader* header);
bool IsTga(const u8* data, i32 len);
// width x height x 4 bytes, rows top to bottom; empty on failure.
NByteArray TgaFileDecodeToRgba(const NTgaFile* tga);
