// The Brotli static dictionary and its word transforms (RFC 7932, appendices A and B), and the
// transform of one dictionary word.
#pragma once
#include "NClasses/NTypes.h"

constexpr int kBrotliDictionarySize = 122784;
constexpr int kBrotliTransformCount = 121;
constexpr int kBrotliMinWordLength = 4;
constexpr int kBrotliMaxWordLength = 24;
// The longest transformed word: the longest prefix and suffix around a 24-byte word.
constexpr int kBrotliMaxTransformedLength = 64;

extern const u8 kBrotliDictionary[kBrotliDictionarySize];
extern const u8 kBrotliTransformStrings[];
extern const u16 kBrotliTransformStringOffsets[];
extern const u8 kBrotliTransforms[kBrotliTransformCount * 3];

// Bits of the word index for each word length (0 for lengths without words), and where each length's
// words begin.
extern const u8 kBrotliDictionaryBits[kBrotliMaxWordLength + 1];
extern const u32 kBrotliDictionaryOffset[kBrotliMaxWordLength + 1];

// Writes the transformed word into out (room for kBrotliMaxTransformedLength bytes) and returns its length.
int BrotliTransformWord(u8* out, const u8* word, int length, int transform);
