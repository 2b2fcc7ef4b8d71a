// The decode dispatcher: one branch per format code, each running the format's class and conversion and
// ending with the common size check.
#include "NImageDecode.h"

#include "NBmpFile.h"
#include "NColorProfile.h"
#include "NIcoFile.h"
#include "NImageFile.h"
#include "NImageLimits.h"
#include "NPngFile.h"
#include "NQoiFile.h"
#include "NSvgRasterizer.h"
#include "NTgaFile.h"

namespace {

bool DecodeBmp(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  NBmpFile bmp;
  BmpFileInit(&bmp);
  bool ok = ImageFileParse(&bmp.base, d, n);
  if (ok) {
    *w = bmp.width;
    *h = bmp.height < 0 ? -bmp.height : bmp.height;
    BytesRelease(out);
    *out = BmpFileToRgba(&bmp);
    ok = CheckRgbaBuffer(out, *w, *h);
  }
  ImageFileDestroy(&bmp.base, 0);
  return ok;
}

bool DecodePng(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  NPngFile png;
  PngFileInit(&png);
  bool ok = ImageFileParse(&png.base, d, n) && PngFileToRgba(&png, out);
  if (ok) {
    *w = static_cast<i32>(png.width);
    *h = static_cast<i32>(png.height);
    ok = CheckRgbaBuffer(out, *w, *h);
    if (ok) ApplyPngColorProfile(&png, BytesChars(out), *w, *h);
  }
  ImageFileDestroy(&png.base, 0);
  return ok;
}

bool DecodeQoi(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  NQoiFile qoi;
  QoiFileInit(&qoi);
  bool ok = ImageFileParse(&qoi.base, d, n) && qoi.width > 0 && qoi.height > 0 &&
            ImagePixelsFit(qoi.width, qoi.height, kImageMaxPixels);
  if (ok) {
    *w = static_cast<i32>(qoi.width);
    *h = static_cast<i32>(qoi.height);
    BytesRelease(out);
    *out = BytesSized(qoi.width * qoi.height * 4, false);
    ok = BytesSize(out) == u64(qoi.width) * qoi.height * 4;
    u8* o = ok ? BytesChars(out) : nullptr;
    for (u32 y = 0; ok && y < qoi.height; ++y)
      for (u32 x = 0; x < qoi.width; ++x, o += 4) {
        u32 c = QoiFileGetPixel(&qoi, x, y);
        o[0] = static_cast<u8>(c >> 16);
        o[1] = static_cast<u8>(c >> 8);
        o[2] = static_cast<u8>(c);
        o[3] = static_cast<u8>(c >> 24);
      }
  }
  ImageFileDestroy(&qoi.base, 0);
  return ok;
}

bool DecodeTga(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  NTgaFile tga;
  TgaFileInit(&tga);
  bool ok = ImageFileParse(&tga.base, d, n);
  if (ok) {
    *w = tga.header.width;
    *h = tga.header.height;
    BytesRelease(out);
    *out = TgaFileDecodeToRgba(&tga);
    ok = CheckRgbaBuffer(out, *w, *h);
  }
  ImageFileDestroy(&tga.base, 0);
  return ok;
}

// SVG: the icon rasteriser renders the text; the canvas then goes through the common size check.
bool DecodeSvg(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  return RasterizeSvg(reinterpret_cast<const char*>(d), n, w, h, out) && CheckRgbaBuffer(out, *w, *h);
}

bool DecodeIco(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  NIcoFile ico;
  IcoFileInit(&ico);
  bool ok = ImageFileParse(&ico.base, d, n) && DecodeBestIcoEntry(&ico, w, h, out);
  ImageFileDestroy(&ico.base, 0);
  return ok;
}

i32 FormatFromExtension(const NString* extension) {
  if (!extension || StringLength(extension) == 0) return kImageFormatUnknown;
  NString lower = StringCopy(extension);
  StringToLower(&lower);
  struct Entry {
    const char* ext;
    i32 format;
  };
  static const Entry kTable[] = {{".tga", kImageFormatTga}, {".ico", kImageFormatIco}, {".cur", kImageFormatIco},
                                 {".psd", kImageFormatPsd}, {".psb", kImageFormatPsd}, {".svg", kImageFormatSvg},
                                 {".avif", kImageFormatAvif}};
  i32 format = kImageFormatUnknown;
  for (const Entry& e : kTable)
    if (StringCompareCStr(&lower, e.ext) == 0) format = e.format;
  StringRelease(&lower);
  if (format == kImageFormatUnknown && IsRawCameraExtension(extension)) format = kImageFormatTiff;
  return format;
}

}  // namespace

bool CheckRgbaBuffer(const NByteArray* rgba, i32 width, i32 height) {
  if (!rgba || width < 1 || height < 1) return false;
  if (!ImagePixelsFit(u64(width), u64(height), kImageMaxPixels)) return false;
  return BytesSize(rgba) >= u64(width) * u64(height) * 4;
}

bool DecodeImageToRgba(const u8* data, i32 length, const NString* extension, i32* width, i32* height, NByteArray* out) {
  return DecodeImageBytes(data, length, extension, width, height, out, nullptr);
}

bool DecodeImageBytes(const u8* data, i32 length, const NString* extension, i32* width, i32* height, NByteArray* out,
                      u8* progressive) {
  if (progressive) *progressive = 0;
  if (!data || length < 4 || i64(length) > kImageMaxInput || !width || !height || !out) return false;
  i32 format = SniffImageFormat(data, length);
  if (format == kImageFormatUnknown) format = FormatFromExtension(extension);
  if (format == kImageFormatUnknown) return false;
  return DecodeImageByFormat(format, data, length, width, height, out, progressive);
}

// JPEG, GIF, TIFF, WebP, PSD and AVIF have no decoder in this library yet: their branches answer
// "unsupported" (false) rather than guess at pixels.
bool DecodeImageByFormat(i32 format, const u8* data, i32 length, i32* width, i32* height, NByteArray* out,
                         u8* progressive) {
  if (!data || length <= 0 || !width || !height || !out) return false;
  switch (format) {
    case kImageFormatBmp: return DecodeBmp(data, length, width, height, out);
    case kImageFormatPng: return DecodePng(data, length, width, height, out);
    case kImageFormatQoi: return DecodeQoi(data, length, width, height, out);
    case kImageFormatTga: return DecodeTga(data, length, width, height, out);
    case kImageFormatIco: return DecodeIco(data, length, width, height, out);
    case kImageFormatSvg: return DecodeSvg(data, length, width, height, out);
    default: return false;
  }
}
