/*
 * Decodes the tiles of one group in order, setting each tile's bounds in the shared decoder state
 * before its symbols are read. nextTileNum carries the position between calls, so groups must
 * arrive in tile order. The group that holds the last tile also finishes the frame's CDFs and runs
 * the post filter.
 */
#include "image/avif/NAv1TileGroup.h"

#include "image/avif/NAv1PostFilter.h"
#include "image/avif/NAv1SymbolDecoder.h"
#include "image/avif/NAv1StageProfile.h"

namespace {

bool DecodeOneTile(NAv1Decoder* d, int32_t tileNum, const uint8_t* data, int32_t size) {
  // Tiles are numbered row by row: with 4 columns, tile 5 is row 1, column 1. The start tables
  // need one entry past the last tile, since each end is read from the following entry.
  int32_t tileRow = tileNum / d->TileCols;
  int32_t tileCol = tileNum % d->TileCols;
  d->MiRowStart = d->MiRowStarts[tileRow];
  d->MiRowEnd = d->MiRowStarts[tileRow + 1];
  d->MiColStart = d->MiColStarts[tileCol];
  d->MiColEnd = d->MiColStarts[tileCol + 1];
  d->CurrentQIndex = d->base_q_idx;
  Av1FrameCdfsBeginTile(&d->cdfs);
  NAv1BitReader r;
  Av1BitReaderInit(&r, data, static_cast<size_t>(size));
  Av1InitSymbol(&r, size, d->disable_cdf_update);
  AV1_STAGE(kAv1StageSymbols);
  if (!d->decodeTile(d, &r) || !Av1ExitSymbol(&r)) return false;
  Av1FrameCdfsEndTile(&d->cdfs, tileNum, d->context_update_tile_id, d->disable_frame_end_update_cdf);
  return true;
}

uint32_t ReadLittleEndian(const uint8_t* p, int32_t n) {
  uint32_t v = 0;
  for (int32_t i = 0; i < n; i++) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

bool Av1DecodeTileGroup(NAv1Decoder* d, const uint8_t* data, int32_t size) {
  int32_t numTiles = d->TileCols * d->TileRows;
  if (numTiles < 1 || size <= 0) return false;
  NAv1BitReader r;
  Av1BitReaderInit(&r, data, static_cast<size_t>(size));
  int32_t tgStart = 0;
  int32_t tgEnd = numTiles - 1;
  if (numTiles > 1 && Av1ReadBit(&r)) {  // tile_start_and_end_present_flag
    int32_t tileBits = d->TileColsLog2 + d->TileRowsLog2;
    tgStart = static_cast<int32_t>(Av1ReadBits(&r, tileBits));
    tgEnd = static_cast<int32_t>(Av1ReadBits(&r, tileBits));
  }
  // The padding bits must be zero: at bitPos 9, the seven bits up to 16 are read and any set bit
  // rejects the group.
  if (r.bitPos & 7 && Av1ReadBits(&r, static_cast<int32_t>(8 - (r.bitPos & 7)))) return false;  // byte_alignment
  if (r.overrun) return false;
  // A group that skips or repeats tiles would leave part of the frame undecoded or decode it twice.
  if (tgStart != d->nextTileNum || tgEnd < tgStart || tgEnd >= numTiles) return false;
  int32_t pos = static_cast<int32_t>(r.bitPos >> 3);
  for (int32_t tileNum = tgStart; tileNum <= tgEnd; tileNum++) {
    int32_t tileSize = size - pos;
    // The group's last tile has no size field and takes all the remaining bytes.
    if (tileNum != tgEnd) {
      if (size - pos < d->TileSizeBytes) return false;
      uint32_t sizeMinus1 = ReadLittleEndian(data + pos, d->TileSizeBytes);
      pos += d->TileSizeBytes;
      // The field holds the size less one: with 5 bytes left, 4 passes as size 5 and 5 is refused.
      if (sizeMinus1 >= static_cast<uint32_t>(size - pos)) return false;
      tileSize = static_cast<int32_t>(sizeMinus1) + 1;
    }
    if (tileSize <= 0 || !DecodeOneTile(d, tileNum, data + pos, tileSize)) return false;
    pos += tileSize;
  }
  // Reached only when every tile decoded, so a failed group does not advance the expected tile.
  d->nextTileNum = tgEnd + 1;
  if (tgEnd != numTiles - 1) return true;
  Av1FrameCdfsEndFrame(&d->cdfs, d->disable_frame_end_update_cdf);
  if (!Av1PostFilter(d)) return false;
  d->frameComplete = 1;
  d->SeenFrameHeader = 0;
  return true;
}
