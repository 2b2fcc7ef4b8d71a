#pragma once
#include "NTypes.h"

// FNV-1a over the bytes: 0 for a negative length or null data with a positive length.
u32 Fnv1a32(const void* data, i32 length);
