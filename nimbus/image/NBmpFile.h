// NBmpFile: a Windows bitmap (14-byte file header and a BITMAPINFOHEADER or a longer info header) kept as
// its header fields, colour masks, palette and pixel bytes as stored. Uncompressed and bit-field images
// of 1 to 32 bits per pixel convert to RGBA; RLE, JPEG and PNG bitmaps parse but do not convert.
#pragma once
#include "NImageFile.h"

struct NBmpFile {
  NImageFile base;
  u16 fileType;
  u32 fileSize;
  u16 reserved1;
  u16 reserved2;
  u32 dataOffset;
  u32 infoHeaderSize;
  i32 width;
  i32 height;  // positive: rows stored bottom-up
  u16 planes;
  u16 bitsPerPixel;
  u32 compression;  // 0 RGB, 1 RLE8, 2 RLE4, 3 BITFIELDS, 4 JPEG, 5 PNG
  u32 imageSize;
  i32 xResolution;
  i32 yResolution;
  u32 colorsUsed;
  u32 colorsImportant;
  u32 masks[4];  // red, green, blue, alpha
  i32 maskShift[4];
  i32 maskWidth[4];
  NByteArray palette;  // blue, green, red, reserved per entry
  NByteArray pixels;
};

void BmpFileInit(NBmpFile* bmp);
void BmpFileReset(NBmpFile* bmp);

// Colour 0xAARRGGBB of pixel x in stored row `row`; 0 for anything it cannot read.
u32 BmpFileGetPixel(const NBmpFile* bmp, i32 x, i32 row);
// width x |height| x 4 bytes, rows top to bottom; empty on failure.
NByteArray BmpFileToRgba(const NBmpFile* bmp);
// Bytes per stored row, 0 when invalid.
u32 BmpRowStride(i32 width, u16 bitsPerPixel);
