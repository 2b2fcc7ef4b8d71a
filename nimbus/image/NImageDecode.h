// The front end of the image library: bytes of any supported format in, 8-bit RGBA pixels (straight
// alpha, sRGB where the file declares a colour space) out, with the format found from the leading bytes
// and the file extension as a fallback.
#pragma once
#include "NClasses/NByteArray.h"
#include "NClasses/NString.h"

enum NImageFormat : i32 {
  kImageFormatUnknown = -1,
  kImageFormatBmp = 0,
  kImageFormatJpeg = 1,
  kImageFormatPng = 2,
  kImageFormatGif = 3,
  kImageFormatQoi = 4,
  kImageFormatTga = 5,
  kImageFormatTiff = 6,
  kImageFormatWebp = 7,
  kImageFormatIco = 8,
  kImageFormatPsd = 9,
  kImageFormatSvg = 10,
  kImageFormatAvif = 11,
};

// The extension has its leading dot (".tga") and may be empty. On failure the outputs are not to be used.
bool DecodeImageToRgba(const u8* data, i32 length, const NString* extension, i32* width, i32* height, NByteArray* out);
bool DecodeImageBytes(const u8* data, i32 length, const NString* extension, i32* width, i32* height, NByteArray* out,
                      u8* progressive);
i32 SniffImageFormat(const u8* data, i32 length);
bool IsRawCameraExtension(const NString* extension);
bool DecodeImageByFormat(i32 format, const u8* data, i32 length, i32* width, i32* height, NByteArray* out,
                         u8* progressive);
// Uncompressed colour-filter-array or linear raw images in a TIFF container (8- or 16-bit samples),
// demosaiced to RGBA with alpha 255; for camera raw files the TIFF codec cannot decode.
bool DecodeRawTiffFallback(const u8* data, i32 length, i32* width, i32* height, NByteArray* out);
// Width and height at least 1, at most 2^28 pixels and 1 GiB of RGBA, and the buffer that long at least.
bool CheckRgbaBuffer(const NByteArray* rgba, i32 width, i32 height);
