// Human-readable byte sizes for replies: "512 B", "1.5 KB", "100 KB", "16383 PB".
#pragma once
#include "NClasses/NTypes.h"

// Writes the size text into buffer; nothing when buffer is null or smaller than 8 bytes (callers use 32).
// One decimal below 100 units, none above; the decimal is truncated, never rounded.
void FormatSize(u64 bytes, char* buffer, i32 size);
