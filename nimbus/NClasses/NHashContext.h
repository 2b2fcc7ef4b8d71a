// Streaming context for the 64-byte-block digests (MD5, SHA-1, SHA-256 and anything else whose block
// function keeps its chaining state as u32 words in the digest's own byte order). A plain record owned
// by the caller, copyable by value: finishing a copy leaves the original running. No heap memory.
#pragma once
#include "NTypes.h"

typedef void (*NHashBlockFunction)(const u8* block, u32* state);
typedef void (*NHashLengthWriter)(u8* finalBlock, u64 bits);

struct NHashContext {
  u32 state[8];                      // chaining state; after HashFinish the digest is its first bytes
  u32 outputWords;                   // state words forming the digest (8 for SHA-256)
  u64 byteCount;                     // bytes fed so far
  NHashBlockFunction blockFunction;  // one 64-byte block into the state
  NHashLengthWriter lengthWriter;    // writes the message length into the final block; may be null
  u8 buffer[64];                     // pending partial block
  u32 fill;                          // bytes pending, 0..63
  u8 finished;                       // a finished context ignores updates and further finishes
};

// SHA-256 set-up: initial value, 8 output words, Sha256Block and HashWriteLengthBE. Nothing for null.
void Sha256Init(NHashContext* ctx);
// Nothing when n <= 0, ctx or data is null, or ctx is finished. Whole blocks are compressed straight
// from the caller's memory; only a partial block goes through the buffer.
void HashUpdate(NHashContext* ctx, const void* data, i32 n);
// Padding and length; afterwards the digest is the first 4 x outputWords bytes of the state.
void HashFinish(NHashContext* ctx);
// Zeroes the record and marks it finished.
void HashWipe(NHashContext* ctx);
// The context's block function over count blocks, through the many-block form for the known digests.
void HashBlocks(NHashContext* ctx, const u8* blocks, u64 count);
// The message length in bits into bytes 56..63 of the final block: big-endian (SHA-1, SHA-2) or
// little-endian (MD5).
void HashWriteLengthBE(u8* finalBlock, u64 bits);
void HashWriteLengthLE(u8* finalBlock, u64 bits);
