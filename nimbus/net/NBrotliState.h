// The state of one Brotli decoding call and of its current meta-block.
#pragma once
#include "NBrotliContext.h"
#include "NCodecOutput.h"

// Block switching of one category (literals, insert-and-copy commands, distances).
struct BrotliBlockSwitch {
  u32 types;      // NBLTYPES
  u32 type;       // current block type
  u32 previous;   // the type before it
  u32 count;      // commands, literals or distances left in the current block
  u32 typeCode;   // arena index of the block-type code (when types >= 2)
  u32 countCode;  // arena index of the block-count code
};

struct BrotliMetaBlock {
  BrotliBlockSwitch blocks[3];  // literals, commands, distances
  u32 postfix;                  // NPOSTFIX
  u32 direct;                   // NDIRECT
  u8* contextModes;             // one per literal block type
  u8* literalMap;               // 64 per literal block type
  u8* distanceMap;              // 4 per distance block type
  u32 literalTrees;             // NTREESL
  u32 distanceTrees;            // NTREESD
  u32* literalCodes;            // arena indexes, then pointers once all codes are read
  u32* commandCodes;
  u32* distanceCodes;
  BrotliTableArena arena;
};

struct BrotliStream {
  BrotliBitReader br;
  NCodecOutput out;
  i64 windowLimit;
  u32 distances[4];  // the last four distances, most recent first
};

// Reads a compressed meta-block's header (block types, context modes and maps, prefix codes).
bool BrotliReadMetaBlockHeader(BrotliStream* s, BrotliMetaBlock* m);
void BrotliMetaBlockInit(BrotliMetaBlock* m);
void BrotliMetaBlockRelease(BrotliMetaBlock* m);
// Runs commands until `length` bytes of the meta-block have been produced.
bool BrotliDecodeCommands(BrotliStream* s, BrotliMetaBlock* m, i64 length);
// Output growth, with the cap.
inline bool BrotliOutputReserve(BrotliStream* s, i64 n) { return CodecOutputReserve(&s->out, n); }
// A block count, decoded with a block-count code.
u32 BrotliReadBlockCount(const u32* table, BrotliBitReader* br);
