/*
 * Recognises and loads WebP files, reports their size and feature flags, and decodes them to RGBA.
 * A load checks the container and the first header chunk, then keeps the file's bytes; saving and
 * the property bag hand those back, and pixels are decoded from them on request. WebpFileInit must
 * come first, since it installs the operations table through which general image code reaches the
 * functions here. Decoding takes the still path unless the features say animation; a file with no
 * top-level bitstream falls through to the first animation frame.
 */
#include "NWebpFile.h"

#include <string.h>

#include "NImageBytes.h"
#include "NVp8.h"
#include "NVp8l.h"
#include "NWebpRiff.h"

namespace {

constexpr i64 kMaxInput = i64(1) << 30;

// Valid only while `base` is the first member of NWebpFile.
NWebpFile* Webp(NImageFile* f) { return reinterpret_cast<NWebpFile*>(f); }

// The reset must precede the error, because it clears the error state too.
bool Fail(NWebpFile* file, i32 code, const char* text) {
  WebpFileReset(file);
  ImageSetError(&file->base, code, text);
  return false;
}

bool WebpParse(NImageFile* f, const u8* data, i32 len) {
  NWebpFile* file = Webp(f);
  // Old contents go first, so a failed parse leaves the file empty, not holding the previous
  // picture. `data` must therefore not point into this file's own bytes.
  WebpFileReset(file);
  if (!data || len < 12 || i64(len) > kMaxInput) return Fail(file, kImageSignature, "not WebP (invalid buffer size or NULL)");
  if (!IsWebp(data, len)) return Fail(file, kImageSignature, "not WebP (RIFF + WEBP magic mismatch)");
  WebpFeatures features;
  if (!WebpReadFeatures(data, len, &features)) return Fail(file, kImageCorrupt, "WebP sub-chunk header parse failed");
  file->bytes = BytesFromData(data, static_cast<u32>(len));
  // A short result is how a failed allocation is noticed.
  if (BytesSize(&file->bytes) != u32(len)) return Fail(file, kImageNoMemory, "WebP raw buffer OOM");
  file->features = features;
  // Set last: WebpSerialize and WebpFileDecodeToRgba take this flag to mean that the bytes are
  // complete.
  f->loaded = 1;
  return true;
}

NByteArray WebpSerialize(NImageFile* f) { return f->loaded ? BytesCopy(&Webp(f)->bytes) : BytesEmpty(); }

NPropBag* WebpToPropBag(NImageFile* f) {
  NWebpFile* file = Webp(f);
  // The numbers 1 to 9 identify the fields to whoever reads the bag, so they must stay stable.
  NPropBag* bag = ImageNewPropBag(9);
  if (!bag) return nullptr;
  const WebpFeatures& w = file->features;
  PropBagSetU32(bag, 1, static_cast<u32>(w.width));
  PropBagSetU32(bag, 2, static_cast<u32>(w.height));
  PropBagSetU8(bag, 3, static_cast<u8>(w.kind));
  PropBagSetU8(bag, 4, w.alpha);
  PropBagSetU8(bag, 5, w.animation);
  PropBagSetU8(bag, 6, w.icc);
  PropBagSetU8(bag, 7, w.exif);
  PropBagSetU8(bag, 8, w.xmp);
  PropBagSetBytes(bag, 9, BytesCopy(&file->bytes));
  return bag;
}

bool WebpProbeBytes(const NImageFile*, const u8* data, i32 len) { return IsWebp(data, len); }
const char* WebpFormatName(const NImageFile*) { return "WebP"; }
const char* WebpMimeType(const NImageFile*) { return "image/webp"; }

void WebpDestroy(NImageFile* f, u32 flags) {
  BytesRelease(&Webp(f)->bytes);
  ImageFileDestroyBase(f, flags);
}

// Entries are matched by position, so their order must follow NImageFileOps.
const NImageFileOps kWebpOps = {WebpDestroy,   ImageFileLoad,  ImageFileLoadFromFile, WebpParse,
                                ImageFileLoadFromBuffer, ImageFileSaveToFile, WebpSerialize, ImageFileProbe,
                                WebpProbeBytes, WebpFormatName, WebpMimeType,         WebpToPropBag};

u32 Load24(const u8* p) { return p[0] | p[1] << 8 | u32(p[2]) << 16; }

// A header chunk's payload (the search guarantees it lies inside the buffer) of at least `minimum` bytes.
bool FindHeaderChunk(const u8* d, i32 len, const char* fourcc, u32 minimum, RiffChunk* c, bool* present) {
  *present = RiffFindChunk(d, len, fourcc, c);
  // `present` lets the caller tell a chunk that is too short, which is an error, from one that is
  // absent.
  return *present && c->size >= minimum;
}

// The bytes of a top-level chunk's payload that are present, or -1 when its offset is outside the buffer.
i64 PresentSize(const RiffChunk& c, i32 len) {
  if (c.payloadOffset < 0 || c.payloadOffset > len) return -1;
  i64 avail = len - c.payloadOffset;
  // A truncated file still yields what it has: a chunk declaring 1000 bytes at offset 20 of a
  // 500-byte buffer gives 480.
  return c.size < avail ? i64(c.size) : avail;
}

// `handled` turns false only when neither bitstream chunk exists; a bitstream that fails to decode
// counts as handled, so the caller does not try the animation path. VP8L wins when both are there.
bool DecodeStill(const u8* d, i32 len, NByteArray* out, i32* width, i32* height, bool* handled) {
  RiffChunk c;
  *handled = true;
  if (RiffFindChunk(d, len, "VP8L", &c)) {
    i64 size = PresentSize(c, len);
    return size > 4 && Vp8lDecode(d + c.payloadOffset, static_cast<i32>(size), out, width, height);
  }
  if (!RiffFindChunk(d, len, "VP8 ", &c)) {
    *handled = false;
    return false;
  }
  i64 size = PresentSize(c, len);
  i32 w = 0, h = 0;
  if (size <= 10 || !Vp8Decode(d + c.payloadOffset, static_cast<i32>(size), out, &w, &h)) return false;
  *width = w;
  *height = h;
  RiffChunk a;
  if (!RiffFindChunk(d, len, "ALPH", &a)) return true;
  i64 alphaSize = PresentSize(a, len);
  if (alphaSize < 0) return true;
  // An empty ALPH chunk counts as no alpha at all and the picture is kept.
  if (alphaSize == 0) return true;
  // A failure here returns false although `out`, `width` and `height` are already set.
  return WebpDecodeAlpha(d + a.payloadOffset, static_cast<i32>(alphaSize), w, h, BytesChars(out));
}

}  // namespace

void WebpFileInit(NWebpFile* file) {
  // Wipes the struct without releasing anything, so it must not be run on a file that holds bytes;
  // WebpFileReset is for that.
  memset(file, 0, sizeof(*file));
  ImageFileInitBase(&file->base, &kWebpOps);
  BytesInit(&file->bytes);
}

void WebpFileReset(NWebpFile* file) {
  memset(&file->features, 0, sizeof(file->features));
  BytesRelease(&file->bytes);
  file->base.loaded = 0;
  ImageFileClearError(&file->base);
}

// `features` is written only on success. VP8X is tried first, because its canvas size and flags
// describe the whole file.
bool WebpReadFeatures(const u8* d, i32 len, WebpFeatures* features) {
  if (!features || !IsWebp(d, len) || !RiffReadHeader(d, len, nullptr)) return false;
  WebpFeatures w;
  memset(&w, 0, sizeof(w));
  RiffChunk c;
  bool present;
  // Once a header chunk of a kind exists, its failure is final.
  if (FindHeaderChunk(d, len, "VP8X", 10, &c, &present)) {
    const u8* p = d + c.payloadOffset;
    w.icc = p[0] & 0x20;
    w.alpha = p[0] & 0x10;
    w.exif = p[0] & 0x08;
    w.xmp = p[0] & 0x04;
    w.animation = p[0] & 0x02;
    // Sizes are stored minus one, so a stored 799 means 800.
    w.width = static_cast<i32>(Load24(p + 4)) + 1;
    w.height = static_cast<i32>(Load24(p + 7)) + 1;
    w.kind = 3;
  } else if (present) {
    return false;
  } else if (FindHeaderChunk(d, len, "VP8 ", 10, &c, &present)) {
    const u8* p = d + c.payloadOffset;
    // Bit 0 is clear on a key frame, and the three bytes are the VP8 start code that follows the
    // frame tag.
    if ((p[0] & 1) || p[3] != 0x9D || p[4] != 0x01 || p[5] != 0x2A) return false;
    // The low 14 bits are the size; the two above them are a scaling hint.
    w.width = ImageLoadLe16(p + 6) & 0x3FFF;
    w.height = ImageLoadLe16(p + 8) & 0x3FFF;
    if (!w.width || !w.height) return false;
    w.kind = 1;
  } else if (present) {
    return false;
  } else if (FindHeaderChunk(d, len, "VP8L", 5, &c, &present)) {
    const u8* p = d + c.payloadOffset;
    u32 v = ImageLoadLe32(p + 1);
    // The limit makes the top three bits, the version, zero. Below them lie the alpha bit and two
    // 14-bit sizes, each minus one.
    if (p[0] != 0x2F || v >= 0x20000000u) return false;
    w.width = static_cast<i32>(v & 0x3FFF) + 1;
    w.height = static_cast<i32>(v >> 14 & 0x3FFF) + 1;
    w.alpha = v >> 28 & 1;
    w.kind = 2;
  } else {
    return false;
  }
  *features = w;
  return true;
}

bool WebpFileDecodeToRgba(const NWebpFile* file, NByteArray* out, i32* width, i32* height) {
  if (!file || !out || !width || !height || !file->base.loaded) return false;
  const u8* d = BytesData(&file->bytes);
  i64 n = BytesSize(&file->bytes);
  if (n < 12 || n > kMaxInput) return false;
  i32 len = static_cast<i32>(n);
  // The flag comes from VP8X, so an animated file goes straight to its first frame.
  if (!file->features.animation) {
    bool handled;
    bool ok = DecodeStill(d, len, out, width, height, &handled);
    if (handled) return ok;
  }
  return WebpDecodeFirstFrame(d, len, out, width, height);
}
