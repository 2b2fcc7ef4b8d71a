// The process-wide JPEG tables (YCbCr to RGB terms and the range-limit table) and the conversion of
// decoded sample planes to RGBA.
#pragma once
#include "NClasses/NByteArray.h"

struct JpegColorTables {
  i32 crToR[256];
  i32 cbToB[256];
  i32 crToG[256];
  i32 cbToG[256];
};

// Built on first use and shared by every thread.
const JpegColorTables* JpegColorTablesInit();
// The 1408-byte range-limit table.
const u8* JpegRangeLimitInit();
// clamp[k] for k from -256 to 1151.
const u8* JpegClampTable();
// sample[m] for m from 0 to 1023: m taken as a signed 10-bit value, shifted by 128 and clamped.
const u8* JpegSampleLimitTable();

// Packed R | G << 8 | B << 16; 0 (black) when the tables cannot be built.
u32 JpegYccToRgb(i32 y, i32 cb, i32 cr);

struct JpegPlane {
  const u8* samples;
  u32 stride;  // plane width in samples
  i32 h, v;    // sampling factors
};

// Converts planes to RGBA a band of rows at a time, so a decoder can convert rows while their samples
// are still in the cache: 1, 3 (YCbCr) or 4 (YCbCr and a scale) planes, each output sample taken from
// plane row y * v / vmax and column x * h / hmax.
struct JpegRgbaWriter {
  JpegPlane planes[4];
  i32 count, hmax, vmax;
  u32 width, height;
  i32 chromaShift;  // the fast layouts; -1 for the general one, which uses columnMaps
  u32* columnMaps;
  const JpegColorTables* tables;
  const u8* clamp;
  NByteArray rgba;
};

// False when memory runs out (nothing to release then).
bool JpegRgbaWriterInit(JpegRgbaWriter* w, const JpegPlane* planes, i32 count, i32 hmax, i32 vmax, u32 width,
                        u32 height);
// Output rows y0 to y1 - 1 (clipped to the height).
void JpegRgbaWriterRows(JpegRgbaWriter* w, u32 y0, u32 y1);
// Hands the pixels to out and releases the writer.
void JpegRgbaWriterFinish(JpegRgbaWriter* w, NByteArray* out);
void JpegRgbaWriterRelease(JpegRgbaWriter* w);

// All rows at once. False when memory runs out; out untouched then.
bool JpegPlanesToRgba(const JpegPlane* planes, i32 count, i32 hmax, i32 vmax, u32 width, u32 height, NByteArray* out);
