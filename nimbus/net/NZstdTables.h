// Constant tables of the Zstandard format: the literal-length and match-length codes (baseline and extra
// bits) and the predefined distributions of the three sequence codes, as RFC 8878 gives them.
#pragma once
#include "NClasses/NTypes.h"

constexpr int kZstdLiteralLengthCodes = 36;
constexpr int kZstdMatchLengthCodes = 53;
constexpr int kZstdOffsetCodes = 32;

// Largest accuracy logs of compressed tables, and of the Huffman weights' table.
constexpr int kZstdLiteralLengthMaxLog = 9;
constexpr int kZstdOffsetMaxLog = 8;
constexpr int kZstdMatchLengthMaxLog = 9;
constexpr int kZstdWeightsMaxLog = 7;

const u32 kZstdLiteralLengthBase[kZstdLiteralLengthCodes] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,  13,   14,   15,   16,   18,
    20, 22, 24, 28, 32, 40, 48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
const u8 kZstdLiteralLengthExtra[kZstdLiteralLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  1,
                                                             1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

const u32 kZstdMatchLengthBase[kZstdMatchLengthCodes] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  14,   15,   16,   17,   18,    19,    20,
    21, 22, 23, 24, 25, 26, 27, 28, 29,  30,  31,  32,   33,   34,   35,   37,    39,    41,
    43, 47, 51, 59, 67, 83, 99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
const u8 kZstdMatchLengthExtra[kZstdMatchLengthCodes] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,
    0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Predefined distributions (-1: probability below one).
constexpr int kZstdLiteralLengthDefaultLog = 6;
const i16 kZstdLiteralLengthDefault[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1,  1,  2,  2,
                                           2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
constexpr int kZstdMatchLengthDefaultLog = 6;
const i16 kZstdMatchLengthDefault[53] = {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,  1,  1,  1,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
constexpr int kZstdOffsetDefaultLog = 5;
const i16 kZstdOffsetDefault[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                    1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};
