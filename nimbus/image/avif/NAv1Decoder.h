#pragma once
// The state of one still-picture decode: the sequence header in force, the frame header's fields, the
// tile being decoded and the per-frame buffers. One record per decode call, zero-filled at the start;
// nothing survives from one frame to the next (no reference frames are kept).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "NClasses/NByteArray.h"
#include "image/NImageLimits.h"
#include "image/avif/NAv1BitReader.h"
#include "image/avif/NAv1CdfContext.h"
#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1SequenceHeader.h"

// The zero entries right of and below the coefficient levels (the farthest neighbour a context reads).
constexpr int32_t kAv1LevelPad = 4;

// UpscaledWidth x FrameHeight of any frame (lowered in the fuzz build with the other image limits).
constexpr int64_t kAv1PixelLimit = static_cast<int64_t>(kImageMaxPixels);

struct NAv1Decoder;
// Decodes one tile (MiRowStart..MiColEnd of the decoder) from the reader's symbol decoder.
typedef bool (*NAv1TileDecodeFn)(NAv1Decoder* d, NAv1BitReader* r);

struct NAv1Decoder {
  NAv1SequenceHeader seq;
  uint8_t haveSequenceHeader;
  uint8_t SeenFrameHeader;
  // The frame of the last frame header: the next tile a tile group must start with, and whether its
  // last tile has been decoded.
  int32_t nextTileNum;
  uint8_t frameComplete;

  // Frame header.
  uint8_t show_frame, showable_frame, frame_type, FrameIsIntra, disable_cdf_update;
  uint8_t disable_frame_end_update_cdf, allow_screen_content_tools, force_integer_mv, allow_intrabc;
  int32_t FrameWidth, FrameHeight, UpscaledWidth, RenderWidth, RenderHeight;
  uint8_t use_superres;
  int32_t SuperresDenom, MiCols, MiRows;
  int32_t miStride, miRows;  // the per-4x4 grids' stride and row count (Av1AllocFrameBuffers)

  // Tile info.
  int32_t TileCols, TileRows, TileColsLog2, TileRowsLog2, TileSizeBytes, context_update_tile_id;
  int32_t MiColStarts[65];
  int32_t MiRowStarts[65];

  // Quantisation.
  int32_t base_q_idx, DeltaQYDc, DeltaQUDc, DeltaQUAc, DeltaQVDc, DeltaQVAc;
  uint8_t using_qmatrix;
  int32_t qm_y, qm_u, qm_v;
  int32_t SegQMLevel[3][8];

  // Segmentation.
  uint8_t segmentation_enabled, segmentation_update_map, SegIdPreSkip;
  int32_t LastActiveSegId;
  uint8_t FeatureEnabled[8][8];
  int16_t FeatureData[8][8];
  uint8_t LosslessArray[8];
  uint8_t CodedLossless, AllLossless;

  // Deltas.
  uint8_t delta_q_present;
  int32_t delta_q_res;
  uint8_t delta_lf_present;
  int32_t delta_lf_res;
  uint8_t delta_lf_multi;

  // Loop filter.
  int32_t loop_filter_level[4];
  int32_t loop_filter_sharpness;
  uint8_t loop_filter_delta_enabled;
  int32_t loop_filter_ref_deltas[8];
  int32_t loop_filter_mode_deltas[2];

  // CDEF.
  int32_t CdefDamping, cdef_bits;
  int32_t cdef_y_pri_strength[16], cdef_y_sec_strength[16], cdef_uv_pri_strength[16], cdef_uv_sec_strength[16];

  // Loop restoration.
  uint8_t UsesLr;
  int32_t FrameRestorationType[3];
  int32_t LoopRestorationSize[3];

  int32_t TxMode;
  uint8_t reduced_tx_set;

  // The OBU being read (buffer_removal_time depends on its layer).
  uint8_t temporal_id, spatial_id;

  // The current tile.
  int32_t MiRowStart, MiRowEnd, MiColStart, MiColEnd, CurrentQIndex;

  // The block being decoded (mode info of the current block).
  int32_t MiRow, MiCol, MiSize;
  uint8_t HasChroma, AvailU, AvailL, AvailUChroma, AvailLChroma;
  uint8_t ReadDeltas, skip, is_inter, use_intrabc;
  int32_t DeltaLF[4];
  int32_t RefLrWiener[3][2][3];
  int32_t RefSgrXqd[3][2];
  int32_t YMode, UVMode, CflAlphaU, CflAlphaV, PaletteSizeY, PaletteSizeUV, TxSize;
  int32_t MaxLumaW, MaxLumaH;
  uint8_t BlockDecoded[3][36][36];  // indices -1..34 stored at index + 1
  uint16_t palette_colors_y[8], palette_colors_u[8], palette_colors_v[8];
  uint8_t ColorMapY[64 * 64];  // colour indices, rows of 64
  uint8_t ColorMapUV[64 * 64];
  uint8_t use_filter_intra;
  int32_t filter_intra_mode;
  int32_t Mv[2];  // intra block copy vector (row, column) in 1/8 samples
  int32_t AngleDeltaY, AngleDeltaUV;

  // Intra prediction working storage, kept here rather than on the (possibly small fiber) stack: the
  // edges with room before index 0 and past their end (NAv1IntraPredict.h), a block of the directional
  // kernels, and the luma values of chroma from luma.
  uint16_t aboveRowBuf[16 + 288];
  uint16_t leftColBuf[16 + 288];
  uint16_t intraTmp[64 * 64];
  int32_t cflLuma[32 * 32];
  // Intra block copy: the horizontally filtered rows of one plane block (up to 128 x 128, one extra row).
  int32_t intrabcRows[129 * 128];

  // The block being reconstructed: its segment, losslessness, the transform type of the current plane,
  // the coefficient levels read for one transform block (rows of 32 + kAv1LevelPad entries
  // and kAv1LevelPad spare rows, all zero between blocks), their dequantised
  // values (in Dequant, by rows of 32, or for the vector transforms by columns of 32: in DequantT at 8
  // bits, in Dequant at 10 bits; Av1CoefLayout) of which
  // only the first coefRows x coefCols corner is non-zero, and the inverse transform's working rows
  // (row stride 64). Both dequantised arrays are all zero between blocks.
  int32_t segment_id;
  uint8_t Lossless;
  int32_t PlaneTxType;
  uint8_t Levels[(32 + kAv1LevelPad) * (32 + kAv1LevelPad)];
  int32_t Dequant[32 * 32];
  int16_t DequantT[32 * 32];
  int32_t coefRows, coefCols;
  int32_t Residual[64 * 64];

  // CDEF: the padded sources of one 64 x 64 filter block, one per plane (NAv1Cdef.cpp).
  uint16_t cdefSource[3][kAv1CdefStride * kAv1CdefStride];

  // How tiles are decoded (Av1DecoderInit sets the block decoder) and the kernels for this processor.
  NAv1TileDecodeFn decodeTile;
  const NAv1Dsp* dsp;

  // CDFs: the frame's initial block, the tile's working block and the saved copy.
  NAv1FrameCdfs cdfs;

  // Per-frame buffers (Av1AllocFrameBuffers); n = miStride x miRows entries per grid.
  uint8_t* MiSizes;
  uint8_t* Skips;
  uint8_t* SegmentIds;
  uint8_t* IsInters;
  uint8_t* YModes;
  uint8_t* UVModes;
  uint8_t* InterTxSizes;
  uint8_t* TxTypes;
  uint8_t* cdef_idx;  // 255 means -1
  int8_t (*DeltaLFs)[4];
  int16_t (*Mvs)[2];
  // Palettes of the last block over each column (above) and each row (left), for planes 0 and 1:
  // blocks are decoded top to bottom in every column and left to right in every row, so these are the
  // above and left neighbours' palettes. Allocated only when screen content tools are on.
  uint8_t* AbovePaletteSizes[2];
  uint8_t* LeftPaletteSizes[2];
  uint16_t (*AbovePaletteColors[2])[8];
  uint16_t (*LeftPaletteColors[2])[8];
  uint8_t* LoopfilterTxSizes[3];
  NAv1EdgeFilter* deblockEdges;  // the deblocking filters of four unit rows, each miStride + 3 long
  uint8_t* AboveLevelContext[3];
  uint8_t* AboveDcContext[3];
  uint8_t* LeftLevelContext[3];
  uint8_t* LeftDcContext[3];
  uint16_t* CurrFrame[3];  // the samples of frameBytes
  NByteArray frameBytes[3];  // handed to the picture when no filter output follows
  uint16_t* FilteredFrame[3];  // CDEF, restoration and upscaling output; null when no filter needs it
  NByteArray filteredBytes[3];  // the samples of FilteredFrame, handed to the picture when it is there
  int32_t planeStride[3];
  int32_t planeRows[3];
  uint8_t* LrType[3];
  int8_t (*LrWiener[3])[2][3];
  uint8_t* LrSgrSet[3];
  int8_t (*LrSgrXqd[3])[2];
  int32_t lrUnitRows[3];
  int32_t lrUnitCols[3];
};

// Sets n entries of a row of a per-4x4 grid or context to v. n is mostly a block's or a transform's width
// or height in units, up to 32: two or four overlapping stores of 4 or 8 bytes cover any such count, chosen
// by compares on the size (which repeats from block to block) rather than through a jump table, where a
// general fill would be a call (this runs for every block and every transform block).
inline void Av1FillUnits(uint8_t* p, uint8_t v, size_t n) {
  uint64_t x = v * 0x0101010101010101ull;
  if (n - 1 <= 2) {  // 1 .. 3
    p[0] = v;
    p[n - 1] = v;
    p[n >> 1] = v;
  } else if (n - 4 <= 4) {  // 4 .. 8
    memcpy(p, &x, 4);
    memcpy(p + n - 4, &x, 4);
  } else if (n - 9 <= 7) {  // 9 .. 16
    memcpy(p, &x, 8);
    memcpy(p + n - 8, &x, 8);
  } else if (n - 17 <= 15) {  // 17 .. 32
    memcpy(p, &x, 8);
    memcpy(p + 8, &x, 8);
    memcpy(p + n - 16, &x, 8);
    memcpy(p + n - 8, &x, 8);
  } else if (n) {
    memset(p, v, n);
  }
}

// Zero-fills the record and selects the block decoder for tiles.
void Av1DecoderInit(NAv1Decoder* d);
// Frees the frame buffers; the record may be initialised again afterwards.
void Av1DecoderRelease(NAv1Decoder* d);

// Allocates the per-frame buffers for the frame header just read (freeing any earlier ones). False when
// the grids would hold no entry or more than 2^25, a plane would exceed 2^29 samples, or memory runs out.
bool Av1AllocFrameBuffers(NAv1Decoder* d);
// Frees every per-frame buffer and clears its pointer; safe to call repeatedly.
void Av1FreeFrameBuffers(NAv1Decoder* d);
