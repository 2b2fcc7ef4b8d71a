// NJpegFile: a JPEG file kept as its marker segments (each with its payload, and for a start-of-scan its
// entropy-coded bytes), so that it can be written back and listed; sequential and progressive Huffman
// frames of 8-bit samples with 1, 3 or 4 components convert to RGBA.
#pragma once
#include "NImageFile.h"

struct JpegSegment {
  u8 marker;              // the byte after 0xFF
  NByteArray payload;     // the bytes after the two length bytes
  NByteArray scanBytes;   // start of scan only: the entropy-coded bytes up to the next marker
};

struct NJpegFile {
  NImageFile base;
  u16 width;
  u16 height;
  u8 precision;
  u8 componentCount;
  u8 frameMarker;  // 0xC0, 0xC1 or 0xC2; 0 before a frame header
  JpegSegment* segments;
  i32 segmentCount;
  i32 segmentCapacity;
  NByteArray scanData;  // the bytes after the first start of scan, stuffing and restart markers included
};

void JpegFileInit(NJpegFile* jpeg);
void JpegFileReset(NJpegFile* jpeg);
// The first segment with that marker code, or null.
const JpegSegment* JpegFileFindSegment(const NJpegFile* jpeg, u8 marker);

// width x height x 4 bytes R, G, B, A, rows top to bottom. Damaged or short entropy-coded data gives a
// partial image (mid grey past the damage) and true; false for frames this decoder does not handle.
// out is untouched on failure.
bool JpegFileToRgba(const NJpegFile* jpeg, NByteArray* out);
// The progressive frame's decoder (called by JpegFileToRgba for frame marker 0xC2).
bool JpegFileToRgbaProgressive(const NJpegFile* jpeg, NByteArray* out);
