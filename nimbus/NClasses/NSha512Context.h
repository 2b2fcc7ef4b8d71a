// Streaming SHA-384 / SHA-512. A plain record owned by the caller (usually on its stack) that may be
// copied by value: finishing a copy leaves the original running. It holds no heap memory.
#pragma once
#include "NTypes.h"

struct NSha512Context {
  u64 state[8];       // chaining state in host order
  u64 bitCountLow;    // low 64 bits of the message length in bits
  u8 buffer[128];     // pending partial block
  u32 fill;           // bytes pending, 0..127
  u32 outputWords;    // 6 for SHA-384, 8 for SHA-512
  u64 bitCountHigh;   // high 64 bits of the message length in bits
  u8 finished;        // a finished context ignores updates and further finishes
  u32 outputBytes;    // 48 or 64; 0 means outputWords x 8
};

// Nothing for a null context.
void Sha384Init(NSha512Context* ctx);
void Sha512Init(NSha512Context* ctx);
// Nothing when n <= 0, a pointer is null or the context is finished.
void Sha512Update(NSha512Context* ctx, const void* data, i32 n);
// Pads and compresses the last block(s); the state words are then the result in host order.
void Sha512Finish(NSha512Context* ctx);
// Writes min(n, digest length) digest bytes (the state words big-endian) and zeroes the rest of the n
// bytes; nothing for a null out or n <= 0; a null context zero-fills n bytes.
void Sha512Output(const NSha512Context* ctx, u8* out, i32 n);
// Zeroes the record and marks it finished, so later updates are ignored.
void Sha512Wipe(NSha512Context* ctx);
