// The state of one Zstandard decoding call: the tables that persist from block to block within a frame,
// the repeat offsets, the window, and the output shared by all frames of the input.
#pragma once
#include "NCodecOutput.h"
#include "NZstdFse.h"
#include "NZstdHuffman.h"

struct ZstdFrameState {
  ZstdFseTable literalLengths;
  ZstdFseTable offsets;
  ZstdFseTable matchLengths;
  ZstdHuffmanTable huffman;
  u64 repeat[3];
  u64 windowSize;
  i64 frameStart;  // output position where the current frame began
  NCodecOutput out;
  u8 error;        // a reservation failed
  // The current block's literals (regenerated size plus room for chunked copies), grown as needed.
  u8* literals;
  i64 literalsCapacity;
};

// Reads a compressed block's literals section into state->literals; *count is the regenerated size.
bool ZstdReadLiterals(ZstdFrameState* state, ZstdByteReader* r, i64* count);
// Reads the sequences section (the rest of the block) and executes it against `count` literals.
bool ZstdExecuteSequences(ZstdFrameState* state, ZstdByteReader* r, i64 count);
// Output reservation that marks the call as failed when it cannot be made.
bool ZstdOutputReserve(ZstdFrameState* state, i64 n);
