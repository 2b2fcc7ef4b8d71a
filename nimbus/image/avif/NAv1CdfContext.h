#pragma once
// Every adaptive CDF an intra frame can use, as one flat block so that starting a tile and the frame-end
// update are single copies. Each array holds N cumulative values on a 32768 scale followed by an
// adaptation counter. The motion-vector arrays are indexed [context][component] (context 1 is intra
// block copy); the inter transform-type sets serve intra block copy, which codes like an inter block.
#include <stdint.h>

struct NAv1CdfContext {
  uint16_t YMode[5][5][14];
  uint16_t UvModeCflNotAllowed[13][14];
  uint16_t UvModeCflAllowed[13][15];
  uint16_t AngleDelta[8][8];
  uint16_t IntraBc[3];
  uint16_t PartitionW8[4][5];
  uint16_t PartitionW16[4][11];
  uint16_t PartitionW32[4][11];
  uint16_t PartitionW64[4][11];
  uint16_t PartitionW128[4][9];
  uint16_t Tx8x8[3][3];
  uint16_t Tx16x16[3][4];
  uint16_t Tx32x32[3][4];
  uint16_t Tx64x64[3][4];
  uint16_t TxfmSplit[21][3];
  uint16_t FilterIntraMode[6];
  uint16_t FilterIntra[22][3];
  uint16_t SegmentId[3][9];
  uint16_t Skip[3][3];
  uint16_t MvJoint[2][5];
  uint16_t MvSign[2][2][3];
  uint16_t MvClass[2][2][12];
  uint16_t MvClass0Bit[2][2][3];
  uint16_t MvBit[2][2][10][3];
  uint16_t MvClass0Fr[2][2][2][5];
  uint16_t MvFr[2][2][5];
  uint16_t MvClass0Hp[2][2][3];
  uint16_t MvHp[2][2][3];
  uint16_t PaletteYSize[7][8];
  uint16_t PaletteUVSize[7][8];
  uint16_t PaletteSize2YColor[5][3];
  uint16_t PaletteSize3YColor[5][4];
  uint16_t PaletteSize4YColor[5][5];
  uint16_t PaletteSize5YColor[5][6];
  uint16_t PaletteSize6YColor[5][7];
  uint16_t PaletteSize7YColor[5][8];
  uint16_t PaletteSize8YColor[5][9];
  uint16_t PaletteSize2UVColor[5][3];
  uint16_t PaletteSize3UVColor[5][4];
  uint16_t PaletteSize4UVColor[5][5];
  uint16_t PaletteSize5UVColor[5][6];
  uint16_t PaletteSize6UVColor[5][7];
  uint16_t PaletteSize7UVColor[5][8];
  uint16_t PaletteSize8UVColor[5][9];
  uint16_t PaletteYMode[7][3][3];
  uint16_t PaletteUVMode[2][3];
  uint16_t DeltaQ[5];
  uint16_t DeltaLF[5];
  uint16_t DeltaLFMulti[4][5];
  uint16_t IntraTxTypeSet1[2][13][8];
  uint16_t IntraTxTypeSet2[3][13][6];
  uint16_t InterTxTypeSet1[2][17];
  uint16_t InterTxTypeSet2[13];
  uint16_t InterTxTypeSet3[4][3];
  uint16_t CflSign[9];
  uint16_t CflAlpha[6][17];
  uint16_t UseWiener[3];
  uint16_t UseSgrproj[3];
  uint16_t RestorationType[4];
  // Coefficient CDFs: one of four default sets, chosen by the frame's base_q_idx.
  uint16_t TxbSkip[5][13][3];
  uint16_t EobPt16[2][2][6];
  uint16_t EobPt32[2][2][7];
  uint16_t EobPt64[2][2][8];
  uint16_t EobPt128[2][2][9];
  uint16_t EobPt256[2][2][10];
  uint16_t EobPt512[2][11];
  uint16_t EobPt1024[2][12];
  uint16_t EobExtra[5][2][9][3];
  uint16_t DcSign[2][3][3];
  uint16_t CoeffBaseEob[5][2][4][4];
  uint16_t CoeffBase[5][2][42][5];
  // Only the first four transform-size classes: coeff_br is selected with Min(txSzCtx, TX_32X32).
  uint16_t CoeffBr[4][2][21][5];
};

constexpr int32_t kAv1CdfContextValues = 6526;

// The coefficient set for base_q_idx: 0 up to 20, 1 up to 60, 2 up to 120, else 3.
int32_t Av1CoeffCdfSet(int32_t base_q_idx);
// Loads the standard's default CDFs (counters 0), the coefficient arrays from base_q_idx's set.
void Av1InitDefaultCdfs(NAv1CdfContext* context, int32_t base_q_idx);

// The three CDF blocks of a frame: the initial CDFs every tile starts from, the working CDFs of the tile
// being decoded and the copy saved from tile context_update_tile_id. saved says whether that copy was
// made: a frame whose chosen tile never ended must not adopt an uninitialised block.
struct NAv1FrameCdfs {
  NAv1CdfContext* frame;
  NAv1CdfContext* tile;
  NAv1CdfContext* saved;
  bool savedValid;
};

// Frame start: defaults into the frame block, no saved copy yet.
void Av1FrameCdfsBegin(NAv1FrameCdfs* cdfs, int32_t base_q_idx);
// Tile start: the working CDFs become a copy of the frame's.
void Av1FrameCdfsBeginTile(NAv1FrameCdfs* cdfs);
// Tile end: saves the working CDFs when this is the chosen tile and the frame-end update is enabled.
void Av1FrameCdfsEndTile(NAv1FrameCdfs* cdfs, int32_t tileNum, int32_t context_update_tile_id,
                         uint8_t disable_frame_end_update_cdf);
// Frame end: the saved CDFs become the frame's when the update is enabled and a copy was saved.
void Av1FrameCdfsEndFrame(NAv1FrameCdfs* cdfs, uint8_t disable_frame_end_update_cdf);
