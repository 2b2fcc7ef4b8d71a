// CRC-32 of zlib, gzip and PNG (ISO-HDLC, reflected polynomial 0xEDB88320). The inversions on entry and
// exit are inside, so a stream is fed in pieces by passing each result as the next previous value;
// start with 0. Null data or n <= 0 returns previous unchanged.
#pragma once
#include "NTypes.h"

u32 Crc32Update(const void* data, i32 n, u32 previous);
// The same function under the name the PNG code uses.
u32 Crc32(const void* data, i32 n, u32 previous);
