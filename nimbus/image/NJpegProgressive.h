// The block decoders of progressive JPEG scans (DC first, AC first and AC refinement passes), exposed for
// the progressive frame decoder and its tests. Blocks are 64 coefficients in zigzag order.
#pragma once
#include "NJpegHuffman.h"

void JpegDecodeDcFirst(JpegBitReader* r, const JpegHuffTable* dc, i16* block, i32 al, i32* predictor);
void JpegDecodeAcFirst(JpegBitReader* r, const JpegHuffTable* ac, i16* block, i32 ss, i32 se, i32 al, i32* eobrun);
void JpegDecodeAcRefine(JpegBitReader* r, const JpegHuffTable* ac, i16* block, i32 ss, i32 se, i32 al, i32* eobrun);
