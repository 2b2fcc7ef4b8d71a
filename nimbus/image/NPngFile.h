// NPngFile: a PNG file kept as its chunks (every CRC checked), with the header, palette and transparency
// validated at Parse time and the image data inflated, unfiltered and de-interlaced on the first
// conversion to RGBA.
#pragma once
#include "NImageFile.h"

struct NPngChunk {
  char type[5];  // four ASCII bytes and a NUL
  NByteArray data;
  u32 crc;       // as stored in the file
};

struct NPngFile {
  NImageFile base;
  u32 width;
  u32 height;
  u8 bitDepth;
  u8 colorType;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGB + alpha
  u8 compressionMethod;
  u8 filterMethod;
  u8 interlaceMethod;
  NPngChunk* chunks;
  i32 chunkCount;
  i32 chunkCapacity;
  NByteArray scanlines;  // height rows of row-bytes unfiltered samples; empty until the first decode
  u8 palette[256 * 3];
  i32 paletteCount;
  u8 alphaTable[256];
  u8 hasTransparency;
  u16 greyKey;
  u16 redKey;
  u16 greenKey;
  u16 blueKey;
};

extern const u8 kPngSignature[8];

void PngFileInit(NPngFile* png);
// Zeroes the fields, releases the chunks and scanlines, clears loaded and the error.
void PngFileReset(NPngFile* png);

// Decodes when the scanlines are still empty, then converts every pixel to R, G, B, A.
bool PngFileToRgba(NPngFile* png, NByteArray* out);
NByteArray PngFileToRgba(NPngFile* png);
// The first chunk of that type, or null.
const NPngChunk* PngFileFindChunk(const NPngFile* png, const char* type);

// Derived sizes: channels per pixel, bytes per row (0 when outside 1..2^30), bytes per whole pixel.
i32 PngChannels(u8 colorType);
u32 PngRowBytes(u64 width, u8 colorType, u8 bitDepth);
i32 PngFilterUnit(u8 colorType, u8 bitDepth);
// Fills the scanlines from the image data (run by the conversion when they are empty).
bool PngFileDecode(NPngFile* png);
