// The literals' Huffman code of the Zstandard decoder: the tree description (direct four-bit weights or
// an FSE-compressed weight stream), the decoding table, and the one- and four-stream decoders.
#pragma once
#include "NZstdBitReader.h"

constexpr int kZstdHuffmanMaxBits = 11;

// A single-level table of 2^maxBits entries, indexed by the next maxBits bits of the stream; each entry is
// (symbol << 8) | code length.
struct ZstdHuffmanTable {
  u16 entries[1 << kZstdHuffmanMaxBits];
  i32 maxBits;
  u8 valid;
};

// Reads a tree description and builds its table; false for an invalid description.
bool ZstdReadHuffmanTree(ZstdByteReader* r, ZstdHuffmanTable* t);
// Decodes one stream of exactly `count` literals.
bool ZstdDecodeHuffmanStream(const ZstdHuffmanTable* t, const u8* src, i64 n, u8* out, i64 count);
// Decodes a four-stream section (jump table and streams, n bytes) into `count` literals: each of the
// first three streams gives exactly a quarter of them (rounded up), the last the rest.
bool ZstdDecodeHuffman4Streams(const ZstdHuffmanTable* t, const u8* src, i64 n, u8* out, i64 count);
