// What both JPEG decoders read from the segment list before the entropy-coded data: the frame's
// components, quantisation tables and Huffman tables, and the shared step from coefficients to samples.
#pragma once
#include "NJpegFile.h"
#include "NJpegHuffman.h"
#include "NJpegIdct.h"

constexpr u64 kJpegMaxPixels = u64(1) << 28;
constexpr u64 kJpegMaxBuffer = u64(1) << 30;

struct JpegComponent {
  u8 id;
  u8 h, v;
  u8 quantIndex;
  u8 dcIndex, acIndex;
  i32 predictor;
  u8* plane;
  u32 planeWidth, planeHeight;
  i16* coefficients;  // progressive only: 64 per block in zigzag order
  u32 blocksPerRow, blocksPerColumn;
};

struct JpegFrame {
  JpegComponent components[4];
  i32 count;
  i32 hmax, vmax;
  u32 mcusAcross, mcusDown;
};

struct JpegQuantTables {
  i32 values[4][64];  // zigzag order, as stored
  u8 defined[4];
};

struct JpegHuffSlots {
  JpegHuffTable dc[4];
  JpegHuffTable ac[4];
  u8 dcPresent[4];
  u8 acPresent[4];
};

extern const u8 kJpegZigzag[64];  // natural position of zigzag index k

// The size, precision and pixel-count checks common to both decoders, then the frame segment's
// components and the MCU grid. Planes and coefficients stay null.
bool JpegReadFrame(const NJpegFile* jpeg, JpegFrame* frame);
// Every table in one DQT payload; false for a malformed one.
bool JpegReadQuantSegment(const JpegSegment* s, JpegQuantTables* q);
// Every table in one DHT payload (payloads of 16 bytes or less are passed over).
bool JpegReadHuffSegment(const JpegSegment* s, JpegHuffSlots* slots);
// Zigzag-ordered coefficients times the table's low 16 bits (16-bit products) to natural order, inverse
// DCT, 8 x 8 samples to out.
void JpegDequantIdct(const i16* zigzag, const i32* quant, u8* out, u32 stride, const u8* sampleLimit, JpegIdctFn idct);
// Allocates a plane of (8 x blocks per row) x (8 x blocks per column) samples, mid grey when fill is set
// (otherwise the caller writes every sample it will read).
bool JpegAllocPlane(JpegComponent* c, bool fill);
// A band of the plane: rows rows of 8 x blocks per row samples (planeHeight = rows).
bool JpegAllocBand(JpegComponent* c, u32 rows, bool fill);
void JpegFrameRelease(JpegFrame* frame);
// The transform byte of the last Adobe APP14 segment, -1 when there is none.
i32 JpegAdobeTransform(const NJpegFile* jpeg);
// The frame's planes converted to RGBA.
bool JpegFrameToRgba(const NJpegFile* jpeg, const JpegFrame* frame, NByteArray* out);
struct JpegRgbaWriter;
bool JpegFrameWriterInit(const NJpegFile* jpeg, const JpegFrame* frame, JpegRgbaWriter* w);
// Converts the rowsPerUnit output rows of one row of units from planes that hold just that row's band
// (planeHeight rows each).
void JpegWriterBand(JpegRgbaWriter* w, const JpegFrame* frame, u32 unitRow, u32 rowsPerUnit);
