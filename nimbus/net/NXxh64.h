// XXH64, the 64-bit xxHash, which carries the Zstandard frame checksum.
#pragma once
#include "NClasses/NTypes.h"

u64 Xxh64(const void* data, u64 n, u64 seed);
