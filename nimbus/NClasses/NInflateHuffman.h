// Canonical Huffman code description for the DEFLATE decoder: built from a list of code lengths, it
// checks the code (no length above 15, not over-subscribed; incomplete codes are accepted) and orders the
// symbols canonically.
#pragma once
#include "NTypes.h"

constexpr i32 kInflateMaxSymbols = 320;
constexpr i32 kInflateFastBits = 9;

struct NInflateHuffman {
  u16 counts[16];                    // codes of each length 1..15
  u32 firstCodes[16];                // canonical first code of each length
  u16 offsets[16];                   // index in sorted of the first symbol of each length
  u16 sorted[kInflateMaxSymbols];    // symbols with codes by (code length, symbol value), then the others
  u8 longest;                        // longest code length present, 0 for no codes
  // Indexed by the next 9 bits in code order (most significant first): the length of the code that
  // begins with them, 0 when that code is longer than 9 bits or absent, and its symbol.
  u8 fastLengths[1 << kInflateFastBits];
  u16 fastSymbols[1 << kInflateFastBits];
};

// False for a null argument, a count outside 1..320, a length above 15 or an over-subscribed code.
// A code with no lengths at all is valid; decoding from it fails.
bool InflateBuildHuffman(const u16* lengths, i32 count, NInflateHuffman* table);
// The same without the 9-bit lookup arrays (left untouched), for callers that build their own tables.
bool InflateBuildCanonical(const u16* lengths, i32 count, NInflateHuffman* table);
