// The QOI image format: a 14-byte header, a stream of operations, and an 8-byte end marker.
#pragma once
#include "NClasses/NByteArray.h"

struct QoiHeader {
  u32 width;
  u32 height;
  u8 channels;    // 3 or 4
  u8 colorSpace;  // 0 sRGB with linear alpha, 1 all linear (stored, never applied)
};

bool IsQoi(const u8* data, i32 len);
// RGBA8 pixels, empty on failure; *header is filled on success.
NByteArray QoiDecode(const u8* data, i32 len, QoiHeader* header);
// The pixel buffer holds width x height x channels bytes; empty when refused or out of memory.
NByteArray QoiEncode(const u8* pixels, u32 width, u32 height, u8 channels, u8 colorSpace);
