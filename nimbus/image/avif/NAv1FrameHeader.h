#pragma once
// The uncompressed frame header of an intra frame, read into the decoder record.
#include "image/avif/NAv1BitReader.h"
#include "image/avif/NAv1Decoder.h"

// Reads uncompressed_header from r (d->seq must hold the sequence header in force, d->temporal_id and
// d->spatial_id the OBU's layer). Refuses show_existing_frame, inter and switch frames, frame sizes
// outside 1..65536 or above kAv1PixelLimit, tile layouts with more than 64 columns or rows, and a
// header that reads past the end. On success the frame buffers are allocated, the frame's initial CDFs
// loaded and SeenFrameHeader set. The caller checks the byte alignment that follows.
bool Av1ParseFrameHeader(NAv1Decoder* d, NAv1BitReader* r);
