#include "NTgaFile.h"

#include <string.h>

#include "NImageBytes.h"
#include "NImageLimits.h"

namespace {

NTgaFile* Tga(NImageFile* f) { return reinterpret_cast<NTgaFile*>(f); }

void Clear(NTgaFile* tga) {
  BytesRelease(&tga->bytes);
  memset(&tga->header, 0, sizeof(tga->header));
  tga->base.loaded = 0;
}

// The extension area's fixed size; its last byte is the attribute type.
constexpr u64 kTgaExtensionSize = 495;

u64 ColorMapBytes(const TgaHeader& h) {
  return h.colorMapType == 1 && h.colorMapEntrySize ? u64(h.colorMapLength) * ((h.colorMapEntrySize + 7u) / 8) : 0;
}

bool TgaParse(NImageFile* f, const u8* data, i32 len) {
  NTgaFile* tga = Tga(f);
  Clear(tga);
  ImageFileClearError(f);
  if (!data || len < 18) {
    ImageSetError(f, kImageTruncated, "TGA needs ≥ 18-byte header");
    return false;
  }
  if (i64(len) > kImageMaxInput) return TgaFileFail(tga, kImageLimit, "TGA file exceeds 1GB limit");
  TgaHeader h;
  if (!TgaReadHeader(data, len, &h)) return TgaFileFail(tga, kImageCorrupt, "TGA header parse failed");
  if (u64(len) < 18 + u64(h.idLength) + ColorMapBytes(h)) return TgaFileFail(tga, kImageTruncated, "TGA truncated before pixel data");
  tga->bytes = BytesFromData(data, static_cast<u32>(len));
  if (BytesSize(&tga->bytes) != u32(len)) return TgaFileFail(tga, kImageNoMemory, "TGA raw buffer OOM");
  tga->header = h;
  tga->base.loaded = 1;
  return true;
}

NByteArray TgaSerialize(NImageFile* f) { return f->loaded ? BytesCopy(&Tga(f)->bytes) : BytesEmpty(); }

NPropBag* TgaToPropBag(NImageFile* f) {
  NTgaFile* tga = Tga(f);
  NPropBag* bag = ImageNewPropBag(7);
  if (!bag) return nullptr;
  PropBagSetU32(bag, 1, tga->header.width);
  PropBagSetU32(bag, 2, tga->header.height);
  PropBagSetU8(bag, 3, tga->header.pixelDepth);
  PropBagSetU8(bag, 4, tga->header.imageType);
  PropBagSetU8(bag, 5, tga->header.topDown ? 1 : 0);
  PropBagSetU8(bag, 6, tga->header.rle ? 1 : 0);
  PropBagSetBytes(bag, 7, BytesCopy(&tga->bytes));
  return bag;
}

bool TgaProbeBytes(const NImageFile*, const u8* data, i32 len) { return IsTga(data, len); }
const char* TgaFormatName(const NImageFile*) { return "TGA"; }
const char* TgaMimeType(const NImageFile*) { return "image/x-tga"; }

void TgaDestroy(NImageFile* f, u32 flags) {
  BytesRelease(&Tga(f)->bytes);
  ImageFileDestroyBase(f, flags);
}

const NImageFileOps kTgaOps = {TgaDestroy,    ImageFileLoad, ImageFileLoadFromFile, TgaParse,
                               ImageFileLoadFromBuffer, ImageFileSaveToFile, TgaSerialize, ImageFileProbe,
                               TgaProbeBytes, TgaFormatName, TgaMimeType,          TgaToPropBag};

// Unpacks the stored pixels (b bytes each) into `out`; what the file does not supply stays zero.
void Unpack(const TgaHeader& h, const u8* d, u64 n, u64 pos, u32 b, u64 pixels, u8* out) {
  if (!h.rle) {
    u64 avail = n - pos, want = pixels * b;
    memcpy(out, d + pos, avail < want ? avail : want);
    return;
  }
  u64 done = 0;
  while (done < pixels && pos < n) {
    u8 packet = d[pos++];
    u64 count = (packet & 0x7F) + 1u;
    if (count > pixels - done) count = pixels - done;
    if (packet & 0x80) {
      if (n - pos < b) return;
      for (u64 k = 0; k < count; ++k) memcpy(out + (done + k) * b, d + pos, b);
      pos += b;
      done += count;
    } else {
      for (u64 k = 0; k < count; ++k) {
        if (n - pos < b) return;
        memcpy(out + done * b, d + pos, b);
        pos += b;
        ++done;
      }
    }
  }
}

// A 5-5-5 value (red bits 10-14, green 5-9, blue 0-4) widened to 8 bits per component.
void Rgb555(u32 v, u8* o) {
  o[0] = static_cast<u8>(((v >> 10 & 31) * 255 + 15) / 31);
  o[1] = static_cast<u8>(((v >> 5 & 31) * 255 + 15) / 31);
  o[2] = static_cast<u8>(((v & 31) * 255 + 15) / 31);
}

// What converting a pixel needs besides the pixel: the header, the file (for colour-map entries) and
// whether 16-bit map entries carry alpha.
struct TgaSource {
  const TgaHeader* h;
  const u8* d;
  u64 n;
  bool mapAlpha;
};

// The attribute type of the TGA 2.0 extension area, when the file ends with the footer that points at
// one: 0 no alpha, 1 and 2 undefined data, 3 alpha, 4 premultiplied alpha; -1 when there is none.
i32 ExtensionAttributeType(const u8* d, u64 n) {
  static const char kSignature[18] = "TRUEVISION-XFILE.";  // with its NUL
  if (n < 18 + 26 || memcmp(d + n - 18, kSignature, 18) != 0) return -1;
  const u64 at = ImageLoadLe32(d + n - 26);
  if (at < 18 || at + kTgaExtensionSize > n - 26 || ImageLoadLe16(d + at) < kTgaExtensionSize) return -1;
  return d[at + kTgaExtensionSize - 1];
}

// Whether the top bit of 16-bit map entries is alpha: only when the header gives the picture an
// attribute bit and an extension area, if there is one, calls it alpha. Writers commonly leave the bit
// set at random in entries the picture does not use, so its values alone say nothing.
bool MapHasAlpha(const TgaHeader& h, const u8* d, u64 n) {
  if (h.colorMapType != 1 || h.colorMapEntrySize != 16 || (h.descriptor & 0x0F) == 0) return false;
  const i32 attributes = ExtensionAttributeType(d, n);
  return attributes < 0 || attributes == 3 || attributes == 4;
}

// A colour-map entry of 2, 3 or 4 bytes: 15- and 16-bit entries are 5-5-5, with the top bit as alpha when
// the map uses it. An index outside the map, or an entry the file does not hold, is opaque black.
void MapEntry(const TgaSource& src, u32 index, u8* o) {
  const TgaHeader& h = *src.h;
  u32 entry = (h.colorMapEntrySize + 7u) / 8;
  o[0] = o[1] = o[2] = 0;
  if (entry < 2 || entry > 4 || index < h.colorMapFirst || index >= u32(h.colorMapFirst) + h.colorMapLength) return;
  u64 at = 18 + u64(h.idLength) + u64(index - h.colorMapFirst) * entry;
  if (at + entry > src.n) return;
  const u8* e = src.d + at;
  if (entry == 2) {
    u32 v = ImageLoadLe16(e);
    Rgb555(v, o);
    if (src.mapAlpha && !(v & 0x8000)) o[3] = 0;
    return;
  }
  o[0] = e[2];
  o[1] = e[1];
  o[2] = e[0];
  if (entry == 4) o[3] = e[3];
}

void ConvertPixel(const TgaSource& src, const u8* s, u32 b, u8* o) {
  const TgaHeader& h = *src.h;
  o[3] = 255;
  if (h.imageType == 1 || h.imageType == 9) {
    MapEntry(src, b == 2 ? ImageLoadLe16(s) : s[0], o);
    return;
  }
  if (h.imageType == 3 || h.imageType == 11 || b == 1) {
    o[0] = o[1] = o[2] = s[0];
    if (b == 2) o[3] = s[1];  // grey plus alpha
    return;
  }
  if (b == 2) {
    Rgb555(ImageLoadLe16(s), o);
    return;
  }
  o[0] = s[2];
  o[1] = s[1];
  o[2] = s[0];
  if (b == 4) o[3] = s[3];
}

}  // namespace

void TgaFileInit(NTgaFile* tga) {
  memset(tga, 0, sizeof(*tga));
  ImageFileInitBase(&tga->base, &kTgaOps);
  BytesInit(&tga->bytes);
}

bool TgaFileFail(NTgaFile* tga, i32 code, const char* text) {
  Clear(tga);
  ImageFileClearError(&tga->base);
  ImageSetError(&tga->base, code, text);
  return false;
}

bool TgaReadHeader(const u8* d, i32 len, TgaHeader* out) {
  if (!d || len < 18) return false;
  TgaHeader h;
  h.idLength = d[0];
  h.colorMapType = d[1];
  h.imageType = d[2];
  h.colorMapFirst = ImageLoadLe16(d + 3);
  h.colorMapLength = ImageLoadLe16(d + 5);
  h.colorMapEntrySize = d[7];
  h.xOrigin = ImageLoadLe16(d + 8);
  h.yOrigin = ImageLoadLe16(d + 10);
  h.width = ImageLoadLe16(d + 12);
  h.height = ImageLoadLe16(d + 14);
  h.pixelDepth = d[16];
  h.descriptor = d[17];
  if (h.colorMapType > 1) return false;
  u8 t = h.imageType;
  if (t != 0 && t != 1 && t != 2 && t != 3 && t != 9 && t != 10 && t != 11) return false;
  u8 p = h.pixelDepth;
  if (p != 8 && p != 15 && p != 16 && p != 24 && p != 32) return false;
  if (t != 0) {
    if (h.width == 0 || h.height == 0) return false;
    if ((t == 1 || t == 9) && h.colorMapType != 1) return false;
  }
  if (h.colorMapType == 1 && h.colorMapLength != 0) {
    u8 e = h.colorMapEntrySize;
    if (e != 15 && e != 16 && e != 24 && e != 32) return false;
  }
  h.topDown = (h.descriptor & 0x20) != 0;
  h.rightToLeft = (h.descriptor & 0x10) != 0;
  h.rle = t >= 9 && t <= 11;
  if (out) *out = h;
  return true;
}

bool IsTga(const u8* data, i32 len) { return TgaReadHeader(data, len, nullptr); }

NByteArray TgaFileDecodeToRgba(const NTgaFile* tga) {
  const TgaHeader& h = tga->header;
  if (!tga->base.loaded || h.width == 0 || h.height == 0) return BytesEmpty();
  u32 b = (h.pixelDepth + 7u) / 8;
  if (b < 1 || b > 4) return BytesEmpty();
  const u8* d = BytesData(&tga->bytes);
  u64 n = BytesSize(&tga->bytes);
  u64 pos = 18 + u64(h.idLength) + ColorMapBytes(h);
  if (pos > n) return BytesEmpty();
  u64 pixels = u64(h.width) * h.height;
  if (!ImagePixelsFit(h.width, h.height, kImageMaxPixelsSmall) || pixels * b > 0x7FFFFFFF) return BytesEmpty();
  NByteArray raw = BytesZeroed(static_cast<u32>(pixels * b));
  NByteArray out = BytesSized(static_cast<u32>(pixels * 4), false);
  if (BytesSize(&raw) != pixels * b || BytesSize(&out) != pixels * 4) {
    BytesRelease(&raw);
    BytesRelease(&out);
    return out;
  }
  Unpack(h, d, n, pos, b, pixels, BytesChars(&raw));
  const u8* r = BytesData(&raw);
  u8* o = BytesChars(&out);
  const TgaSource src = {&h, d, n, MapHasAlpha(h, d, n)};
  for (u64 i = 0; i < pixels; ++i) {
    u64 column = i % h.width, row = i / h.width;
    u64 x = h.rightToLeft ? h.width - 1 - column : column;
    u64 y = h.topDown ? row : h.height - 1 - row;
    ConvertPixel(src, r + i * b, b, o + (y * h.width + x) * 4);
  }
  BytesRelease(&raw);
  return out;
}
