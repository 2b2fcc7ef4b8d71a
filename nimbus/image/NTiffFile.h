// NTiffFile: a baseline TIFF file (classic 32-bit offsets). Parse keeps the file's bytes, the first
// directory with its out-of-line values, where each strip or tile lies, and the chain of further
// directories; ToRgba decodes a small subset of the first image (grey, grey with alpha, RGB and RGBA at 8
// or 16 bits, 1-bit grey; uncompressed, PackBits, LZW or Deflate, with the horizontal predictor, either bit
// order) into straight alpha.
#pragma once
#include "NImageFile.h"
#include "NTiffIfd.h"

// Where one strip or tile lies in the stored file bytes: strips are views, never copies, so overlapping
// strips cost nothing.
struct TiffStripView {
  u32 offset;
  u32 length;
};

struct NTiffFile {
  NImageFile base;
  u8 bigEndian;
  u32 firstIfdOffset;
  TiffEntry* entries;
  i32 entryCount;
  i32 entryCapacity;
  NByteArray* entryData;  // one per entry: the value bytes when they exceed four bytes, else empty
  NByteArray fileBytes;
  TiffEntry** furtherIfds;
  i32* furtherCounts;
  i32 furtherIfdCount;
  TiffStripView* strips;
  i32 stripCount;
  u8 stripsLoaded;
  u8 tiled;
};

constexpr i32 kTiffMaxEntries = 200;
constexpr i32 kTiffMaxFurtherIfds = 64;
constexpr u32 kTiffMaxStrips = 65536;

void TiffFileInit(NTiffFile* tiff);
void TiffFileReset(NTiffFile* tiff);
// width x height x 4 bytes R, G, B, A; left empty for an image outside the subset or a damaged one.
void TiffFileToRgba(const NTiffFile* tiff, NByteArray* out);

// The single inline value of a first-directory tag, 0 when absent or not inline.
u32 TiffFileWidth(const NTiffFile* tiff);
u32 TiffFileHeight(const NTiffFile* tiff);
u32 TiffFileCompression(const NTiffFile* tiff);
u32 TiffFilePhotometric(const NTiffFile* tiff);
u32 TiffFilePlanarConfig(const NTiffFile* tiff);
u32 TiffFileSamplesPerPixel(const NTiffFile* tiff);
// The first BitsPerSample value (counts 1 to 8), else 0.
u32 TiffFileBitsPerSample(const NTiffFile* tiff);
// `count` values of a SHORT, SSHORT, LONG, SLONG or FLOAT entry whose count is exactly `count`.
bool TiffFileReadValues(const NTiffFile* tiff, i32 entryIndex, u32* values, u32 count);
bool TiffFileLoadStrips(NTiffFile* tiff);

// One strip or tile decompressed to at most `expected` bytes; empty on failure.
NByteArray TiffDecompress(const u8* bytes, u32 length, u32 compression, i64 expected);
void TiffUndoPredictor(u8* buffer, u32 width, u32 rows, u64 rowStride, u32 samplesPerPixel, u32 bitsPerSample,
                       u8 bigEndian);
