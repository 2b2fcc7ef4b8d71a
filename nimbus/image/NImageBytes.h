// Byte-order reads for the image parsers; the caller has checked that the bytes lie inside the data.
#pragma once
#include "NClasses/NDigestBytes.h"

inline u16 ImageLoadBe16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
inline u16 ImageLoadLe16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
inline u32 ImageLoadBe32(const u8* p) { return DigestLoadBe32(p); }
inline u32 ImageLoadLe32(const u8* p) { return DigestLoadLe32(p); }
inline void ImageStoreBe32(u8* p, u32 v) { DigestStoreBe32(p, v); }
inline void ImageStoreLe32(u8* p, u32 v) { memcpy(p, &v, 4); }
inline void ImageStoreLe16(u8* p, u16 v) { memcpy(p, &v, 2); }
