// NQoiFile: a QOI file decoded at Parse time; it keeps the RGBA pixels, and Serialize encodes them again
// (always with four channels).
#pragma once
#include "NImageFile.h"
#include "NQoi.h"

struct NQoiFile {
  NImageFile base;
  u32 width;
  u32 height;
  u8 channels;
  u8 colorSpace;
  NByteArray pixels;  // width x height x 4 bytes, R, G, B, A
};

void QoiFileInit(NQoiFile* qoi);
// Clears the fields, pixels and loaded flag, records the failure and answers false.
bool QoiFileFail(NQoiFile* qoi, i32 code, const char* text);
// 0xAARRGGBB, or 0 outside the picture or without pixels.
u32 QoiFileGetPixel(const NQoiFile* qoi, u32 x, u32 y);
