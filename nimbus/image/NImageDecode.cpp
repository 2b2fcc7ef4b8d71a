// The decode dispatcher: one branch per format code, each running the format's class and conversion and
// ending with the common size check.
#include "NImageDecode.h"

#include <string.h>

#include "NBmpFile.h"
#include "NColorProfile.h"
#include "NExifPreview.h"
#include "NGifFile.h"
#include "NIcoFile.h"
#include "NImageFile.h"
#include "NImageLimits.h"
#include "NJpegFile.h"
#include "NPngFile.h"
#include "NPsd.h"
#include "NQoiFile.h"
#include "NSvgRasterizer.h"
#include "NTgaFile.h"
#include "NWebpFile.h"
#include "NWebpRiff.h"
#include "NTiffFile.h"
#include "avif/NAvifFile.h"

namespace {

// The pattern of most decoders here: initialise, parse, convert, check, and destroy the file
// object on success and failure alike. When the check fails, *w, *h and *out have already been
// changed, so the caller must go by the result and still release *out.
bool DecodeBmp(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  NBmpFile bmp;
  BmpFileInit(&bmp);
  bool ok = ImageFileParse(&bmp.base, d, n);
  if (ok) {
    *w = bmp.width;
    *h = bmp.height < 0 ? -bmp.height : bmp.height;
    // The assignment below replaces the array, so its old contents must go first. *out must
    // therefore be an initialised array on entry.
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
    // The profile code gets a bare pointer and a size, so it may run only after the check has
    // shown that the buffer holds that many pixels.
    if (ok) ApplyPngColorProfile(&png, BytesChars(out), *w, *h);
  }
  ImageFileDestroy(&png.base, 0);
  return ok;
}

bool DecodeJpeg(const u8* d, i32 n, i32* w, i32* h, NByteArray* out, u8* progressive) {
  NJpegFile jpeg;
  JpegFileInit(&jpeg);
  bool ok = ImageFileParse(&jpeg.base, d, n) && JpegFileToRgba(&jpeg, out);
  if (ok) {
    // 0xC2 is the JPEG marker for a progressive frame. The flag is only ever set here, never
    // cleared; DecodeImageBytes zeroes it beforehand.
    if (progressive && jpeg.frameMarker == 0xC2) *progressive = 1;
    *w = jpeg.width;
    *h = jpeg.height;
    ok = CheckRgbaBuffer(out, *w, *h);
    // Ink pixels are already turned into RGB here: an RGB profile in such a file describes no picture we hold.
    if (ok && jpeg.componentCount != 4) ApplyJpegColorProfile(d, n, BytesChars(out), *w, *h);
  }
  ImageFileDestroy(&jpeg.base, 0);
  return ok;
}

bool DecodeQoi(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  NQoiFile qoi;
  QoiFileInit(&qoi);
  // The size is tested before the output is allocated, so a header with a zero or excessive size
  // costs no memory.
  bool ok = ImageFileParse(&qoi.base, d, n) && qoi.width > 0 && qoi.height > 0 &&
            ImagePixelsFit(qoi.width, qoi.height, kImageMaxPixels);
  if (ok) {
    *w = static_cast<i32>(qoi.width);
    *h = static_cast<i32>(qoi.height);
    BytesRelease(out);
    *out = BytesSized(qoi.width * qoi.height * 4, false);
    // Compared in 64 bits, so an allocation that came out short ends in false. The pointer then
    // stays null and the ok in the loop condition keeps it from being used.
    ok = BytesSize(out) == u64(qoi.width) * qoi.height * 4;
    u8* o = ok ? BytesChars(out) : nullptr;
    for (u32 y = 0; ok && y < qoi.height; ++y)
      for (u32 x = 0; x < qoi.width; ++x, o += 4) {
        // The pixel arrives as one word with alpha in the top byte and blue in the lowest:
        // 0x80FF4020 is stored as FF 40 20 80.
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
    // The decoded array replaces *out, so the old one is released first. The size comes from the
    // header, and the check below confirms that the pixels match it.
    BytesRelease(out);
    *out = TgaFileDecodeToRgba(&tga);
    ok = CheckRgbaBuffer(out, *w, *h);
  }
  ImageFileDestroy(&tga.base, 0);
  return ok;
}

// SVG: the icon rasteriser renders the text; the canvas then goes through the common size check.
bool DecodeSvg(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  // The size is read only after the rasteriser has succeeded, as the second test is skipped
  // otherwise.
  return RasterizeSvg(reinterpret_cast<const char*>(d), n, w, h, out) && CheckRgbaBuffer(out, *w, *h);
}

// No CheckRgbaBuffer is needed: DecodeBestIcoEntry accepts an entry only if its size is within the
// same pixel limit and its buffer is exactly width * height * 4 bytes.
bool DecodeIco(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  NIcoFile ico;
  IcoFileInit(&ico);
  bool ok = ImageFileParse(&ico.base, d, n) && DecodeBestIcoEntry(&ico, w, h, out);
  ImageFileDestroy(&ico.base, 0);
  return ok;
}

// WebP: the first frame (or the still picture), then the file's ICCP profile when it has a usable one.
bool DecodeWebp(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  NWebpFile webp;
  WebpFileInit(&webp);
  bool ok = ImageFileParse(&webp.base, d, n) && WebpFileDecodeToRgba(&webp, out, w, h) && CheckRgbaBuffer(out, *w, *h);
  // The file object can go before the profile is looked up: the pixels are in *out, and the chunk
  // is searched for in the input bytes.
  ImageFileDestroy(&webp.base, 0);
  RiffChunk icc;
  // The tests guard the call below: the pixel count is passed as an i32 product, an ICC header
  // alone takes 128 bytes, the profile is capped at 16 MB, and its payload must lie inside the
  // input. If one fails the picture is still returned, without colour conversion.
  if (ok && n >= 20 && u64(*w) * u64(*h) <= 0x7FFFFFFFu && RiffFindChunk(d, n, "ICCP", &icc) && icc.size >= 128 &&
      icc.size <= (1u << 24) && i64(icc.payloadOffset) + icc.size <= n)
    ApplyIccProfile(d + icc.payloadOffset, static_cast<i32>(icc.size), BytesChars(out), *w * *h);
  return ok;
}

// GIF: the first frame at its place on the logical screen; a frame that does not cover the screen exactly
// is drawn on a transparent canvas.
bool DecodeGif(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  NGifFile gif;
  GifFileInit(&gif);
  i32 left = 0, top = 0, fw = 0, fh = 0;
  // Both the screen and the frame must have a usable size, and a frame larger than the screen in
  // either direction is refused. One that merely sticks out because of its position is accepted
  // and clipped below.
  bool ok = ImageFileParse(&gif.base, d, n) && ImagePixelsFit(gif.width, gif.height, kImageMaxPixels) &&
            GifFileFrameRect(&gif, 0, &left, &top, &fw, &fh) && fw > 0 && fh > 0 && fw <= gif.width &&
            fh <= gif.height;
  NByteArray frame;
  BytesInit(&frame);
  if (ok) {
    GifFileFrameToRgba(&gif, &frame, 0);
    ok = BytesSize(&frame) >= u64(fw) * u64(fh) * 4;
  }
  // The result has the size of the screen, not of the frame.
  if (ok) {
    *w = gif.width;
    *h = gif.height;
    BytesRelease(out);
    // A frame that covers the screen exactly is handed over as it is, with no canvas and no pixel
    // loop.
    if (left == 0 && top == 0 && fw == gif.width && fh == gif.height) {
      *out = BytesMove(&frame);
    } else {
      *out = BytesZeroed(u32(gif.width) * gif.height * 4);
      ok = BytesSize(out) == u64(gif.width) * gif.height * 4;
      // The bounds clip at the right and bottom edges: with left = 90, a frame 20 wide and a
      // screen 100 wide, only x = 0 to 9 are drawn.
      for (i32 y = 0; ok && y < fh && top + y < gif.height; ++y)
        for (i32 x = 0; x < fw && left + x < gif.width; ++x) {
          const u8* s = BytesData(&frame) + (u64(y) * fw + x) * 4;
          // Pixels with zero alpha are skipped, so the canvas keeps its zero bytes there.
          if (s[3]) memcpy(BytesChars(out) + (u64(top + y) * gif.width + left + x) * 4, s, 4);
        }
    }
    ok = ok && CheckRgbaBuffer(out, *w, *h);
  }
  // Needed on every path: the frame still owns its pixels when it was drawn onto the canvas or
  // when a check failed.
  BytesRelease(&frame);
  ImageFileDestroy(&gif.base, 0);
  return ok;
}

// TIFF and TIFF-based camera raw: the TIFF codec, then the largest embedded JPEG preview, then the
// uncompressed raw reader.
bool DecodeTiff(const u8* d, i32 n, i32* w, i32* h, NByteArray* out, u8* progressive) {
  NTiffFile tiff;
  TiffFileInit(&tiff);
  bool parsed = ImageFileParse(&tiff.base, d, n);
  if (parsed) {
    // Emptied first, so that a non-empty *out below can only come from this conversion.
    BytesRelease(out);
    TiffFileToRgba(&tiff, out);
  }
  // An empty result means the codec could not convert the picture, and the preview is tried next.
  // Once there are pixels the choice is final: a failed size check returns false without trying
  // the other two ways.
  if (parsed && BytesSize(out)) {
    *w = static_cast<i32>(TiffFileWidth(&tiff));
    *h = static_cast<i32>(TiffFileHeight(&tiff));
    ImageFileDestroy(&tiff.base, 0);
    if (!CheckRgbaBuffer(out, *w, *h)) return false;
    ApplyTiffColorProfile(d, n, BytesChars(out), *w, *h);
    return true;
  }
  ImageFileDestroy(&tiff.base, 0);
  NByteArray preview;
  BytesInit(&preview);
  // From here on the preview decides the result: if it fails to decode, false is returned and the
  // raw reader is not tried.
  if (ExtractEmbeddedJpeg(d, n, &preview) && BytesSize(&preview) > 1) {
    // This goes back through the dispatcher, but only one level deep, since the JPEG branch does
    // not call it again. That branch also applies the preview's own colour profile, so the TIFF
    // one is not applied here.
    bool ok = DecodeImageByFormat(kImageFormatJpeg, BytesData(&preview), static_cast<i32>(BytesSize(&preview)), w, h,
                                  out, progressive);
    // Released only after decoding, which reads directly from these bytes.
    BytesRelease(&preview);
    return ok;
  }
  BytesRelease(&preview);
  // The last resort, reached when there is no usable preview. Its pixels come from the TIFF data
  // itself, so the TIFF profile applies again.
  if (!DecodeRawTiffFallback(d, n, w, h, out) || !CheckRgbaBuffer(out, *w, *h)) return false;
  ApplyTiffColorProfile(d, n, BytesChars(out), *w, *h);
  return true;
}

// There is no file object to destroy here. The profile is read from the same input bytes, after
// the size check has passed.
bool DecodePsd(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  if (!DecodePsdComposite(d, n, w, h, out) || !CheckRgbaBuffer(out, *w, *h)) return false;
  ApplyPsdColorProfile(d, n, BytesChars(out), *w, *h);
  return true;
}

// AVIF: the class's summary, then the decode of its primary image (alpha, colour profile and transforms
// included).
bool DecodeAvifFile(const u8* d, i32 n, i32* w, i32* h, NByteArray* out) {
  NAvifFile avif;
  AvifFileInit(&avif);
  bool ok = ImageFileParse(&avif.base, d, n) && AvifFileDecodeToRgba(&avif, out, w, h) && CheckRgbaBuffer(out, *w, *h);
  ImageFileDestroy(&avif.base, 0);
  return ok;
}

// Expects the extension with its leading dot. The table is in lower case, so a lowered copy is
// compared and ".ICO" matches ".ico"; the caller's string stays unchanged.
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
  // Camera raw extensions lead to the TIFF branch, which has the preview and raw fallbacks. The
  // table comes first, so an extension listed there keeps its format.
  if (format == kImageFormatUnknown && IsRawCameraExtension(extension)) format = kImageFormatTiff;
  return format;
}

}  // namespace

// Accepts a buffer larger than needed but not a smaller one: 3x2 pixels need at least 24 bytes.
// Sizes below 1 are refused before the conversion to u64, where a negative value would turn into a
// huge one.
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
  // Cleared before the first return, so the flag reads 0 after a failure or for another format.
  if (progressive) *progressive = 0;
  if (!data || length < 4 || i64(length) > kImageMaxInput || !width || !height || !out) return false;
  // The content decides and the extension is asked only when the bytes are not recognised, so a
  // wrong extension does not override a known signature.
  i32 format = SniffImageFormat(data, length);
  if (format == kImageFormatUnknown) format = FormatFromExtension(extension);
  if (format == kImageFormatUnknown) return false;
  return DecodeImageByFormat(format, data, length, width, height, out, progressive);
}

// Formats without a decoder in this library answer "unsupported" (false) rather than guess at pixels.
bool DecodeImageByFormat(i32 format, const u8* data, i32 length, i32* width, i32* height, NByteArray* out,
                         u8* progressive) {
  // The arguments are tested again because this function is also entered directly, as DecodeTiff
  // does with a preview. The length need only be positive here; each format's parser must cope
  // with short input.
  if (!data || length <= 0 || !width || !height || !out) return false;
  // Only the JPEG and TIFF branches receive progressive; the others leave the flag as the caller
  // set it.
  switch (format) {
    case kImageFormatBmp: return DecodeBmp(data, length, width, height, out);
    case kImageFormatJpeg: return DecodeJpeg(data, length, width, height, out, progressive);
    case kImageFormatPng: return DecodePng(data, length, width, height, out);
    case kImageFormatQoi: return DecodeQoi(data, length, width, height, out);
    case kImageFormatTga: return DecodeTga(data, length, width, height, out);
    case kImageFormatIco: return DecodeIco(data, length, width, height, out);
    case kImageFormatWebp: return DecodeWebp(data, length, width, height, out);
    case kImageFormatGif: return DecodeGif(data, length, width, height, out);
    case kImageFormatTiff: return DecodeTiff(data, length, width, height, out, progressive);
    case kImageFormatPsd: return DecodePsd(data, length, width, height, out);
    case kImageFormatAvif: return DecodeAvifFile(data, length, width, height, out);
    case kImageFormatSvg: return DecodeSvg(data, length, width, height, out);
    default: return false;
  }
}
