#pragma once
// tile_group_obu: the tile layout of one tile group and the decoding of its tiles.
#include <stdint.h>

#include "image/avif/NAv1Decoder.h"

// Decodes the tiles of one tile group from its payload (after the frame header's byte alignment for an
// OBU_FRAME). The group must start at the frame's next undecoded tile; tile sizes must fit the payload.
// When the group ends with the frame's last tile, the frame is completed (frame-end CDF update, post
// filters) and SeenFrameHeader cleared. False for any malformed group or a tile that fails.
bool Av1DecodeTileGroup(NAv1Decoder* d, const uint8_t* data, int32_t size);
