// Prefix codes of the Brotli decoder: reading a code description (simple or complex) and building its
// decoding table. Tables are two-level: codes up to kBrotliRootBits long resolve with one lookup of the
// next 8 bits; longer codes follow a link to a second-level table sized for the codes under that prefix.
// A code of a few symbols therefore costs a few hundred entries, not 2^15.
//
// An entry packs the bits to take (low 8 bits) and the symbol (high 16); a link has more than
// kBrotliRootBits bits (root bits plus its table's width) and the table's index as its value.
#pragma once
#include "NBrotliBitReader.h"

constexpr u32 kBrotliRootBits = 8;
constexpr int kBrotliMaxCodeLength = 15;

// Growing storage for the tables of one meta-block; tables are addressed by their index in it, because
// the storage moves as it grows.
struct BrotliTableArena {
  u32* entries;
  u32 size;
  u32 capacity;
};

void BrotliArenaInit(BrotliTableArena* a);
void BrotliArenaRelease(BrotliTableArena* a);

// Builds the table of a code from its lengths (0: symbol unused) into the arena and stores its index;
// false for an invalid code (a length above 15, no used symbol) or when memory runs out.
bool BrotliBuildTable(const u8* lengths, u32 alphabet, BrotliTableArena* a, u32* table);
// The table of a simple code: its 1 to 4 symbols with the lengths the format fixes for them.
bool BrotliBuildSimpleTable(const u16* symbols, u32 count, bool treeSelect, u32 alphabet, BrotliTableArena* a,
                            u32* table);
// Reads a code description for an alphabet of the given size and builds its table.
bool BrotliReadPrefixCode(BrotliBitReader* br, u32 alphabet, BrotliTableArena* a, u32* table);

// Decodes one symbol; the caller has refilled the reader (at least 15 bits buffered, or the input's end).
inline u32 BrotliReadSymbol(const u32* table, BrotliBitReader* br) {
  u32 e = table[br->bits & ((1u << kBrotliRootBits) - 1)];
  u32 n = e & 0xFF;
  if (n > kBrotliRootBits) {
    BrotliSkipBits(br, kBrotliRootBits);
    e = table[(e >> 16) + (br->bits & ((1u << (n - kBrotliRootBits)) - 1))];
  }
  BrotliSkipBits(br, e & 0xFF);
  return e >> 16;
}
