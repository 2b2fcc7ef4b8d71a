// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), same conventions as Crc32Update: start with 0,
// inversions inside, null data or n <= 0 returns previous unchanged.
#pragma once
#include "NTypes.h"

// Uses the SSE4.2 CRC32 instruction when the processor has it (its own CPUID probe, made once), and for
// long inputs carry-less multiplication folding with 512-bit registers where the processor has that, or
// else long CRC32-instruction lanes joined by 128-bit carry-less multiplication.
u32 Crc32cUpdate(const void* data, i32 n, u32 previous);
// The paths Crc32cUpdate chooses between, for comparing them on one machine. The SSE4.2 one may only be
// called where the processor has SSE4.2, the lanes one where it has PCLMULQDQ too.
u32 Crc32cUpdateSse42(const void* data, i32 n, u32 previous);
u32 Crc32cUpdateLanes(const void* data, i32 n, u32 previous);
u32 Crc32cUpdatePortable(const void* data, i32 n, u32 previous);
