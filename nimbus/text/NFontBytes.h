// Big-endian reads for the font reader; the caller has checked that the bytes lie inside the table.
#pragma once
#include "NClasses/NTypes.h"

inline u16 FontBe16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
inline u32 FontBe32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
