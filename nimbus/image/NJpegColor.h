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

// How the components map to colour: one grey plane, YCbCr, or four planes of Adobe-style inverted inks
// (255 is no ink), stored as they are (CMYK) or with the first three as YCbCr of the inverted inks (YCCK).
enum JpegColorModel { kJpegGrey, kJpegYcc, kJpegCmyk, kJpegYcck };

// Row kernels: YCbCr rows with chroma at 1, 1/2 or 1/4 of the luma width (index = shift) and grey
// rows, to RGBA. The portable set is the reference every other set equals byte for byte.
typedef void (*JpegYccRowFn)(const JpegColorTables* t, const u8* clamp, const u8* y, const u8* cb, const u8* cr,
                             u8* out, u32 width);
struct JpegRowKernels {
  JpegYccRowFn ycc[3];  // null: the portable one
  void (*grey)(const u8* samples, u8* out, u32 width);
};
const JpegRowKernels* JpegRowKernelsPortable();
const JpegRowKernels* JpegRowKernelsAvx2();  // only where the processor has AVX2
// The fastest set this processor runs.
const JpegRowKernels* JpegRowKernelsSelect();
void JpegYccRowPortable(i32 shift, const JpegColorTables* t, const u8* clamp, const u8* y, const u8* cb, const u8* cr,
                        u8* out, u32 width);
void JpegGreyRowPortable(const u8* samples, u8* out, u32 width);

struct JpegPlane {
  const u8* samples;
  u32 stride;    // plane width in samples
  i32 h, v;      // sampling factors
  u32 firstRow;  // the plane row samples[0] holds: a decoder may keep only a band of rows
};

// Converts planes to RGBA a band of rows at a time, so a decoder can convert rows while their samples
// are still in the cache: 1, 3 or 4 planes as the colour model says, each output sample taken from
// plane row y * v / vmax and column x * h / hmax.
struct JpegRgbaWriter {
  JpegPlane planes[4];
  i32 count, hmax, vmax;
  JpegColorModel model;
  u32 width, height;
  i32 chromaShift;  // the fast layouts; -1 for the general one, which uses columnMaps
  u32* columnMaps;
  const JpegColorTables* tables;
  const u8* clamp;
  const JpegRowKernels* kernels;
  NByteArray rgba;
};

// False when memory runs out (nothing to release then).
bool JpegRgbaWriterInit(JpegRgbaWriter* w, const JpegPlane* planes, i32 count, JpegColorModel model, i32 hmax,
                        i32 vmax, u32 width, u32 height);
// Output rows y0 to y1 - 1 (clipped to the height).
void JpegRgbaWriterRows(JpegRgbaWriter* w, u32 y0, u32 y1);
// Hands the pixels to out and releases the writer.
void JpegRgbaWriterFinish(JpegRgbaWriter* w, NByteArray* out);
void JpegRgbaWriterRelease(JpegRgbaWriter* w);

// All rows at once. False when memory runs out; out untouched then.
bool JpegPlanesToRgba(const JpegPlane* planes, i32 count, JpegColorModel model, i32 hmax, i32 vmax, u32 width,
                      u32 height, NByteArray* out);
// The colour model of a frame of count components: four are YCCK when an Adobe APP14 segment names a
// transform other than 0 (adobeTransform, -1 without the segment), else CMYK; three are YCbCr.
JpegColorModel JpegColorModelFor(i32 count, i32 adobeTransform);
