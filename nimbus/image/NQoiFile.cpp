/*
 * Plugs the QOI decoder and encoder into the shared image-file interface through a table of
 * functions. QoiFileInit must run first, because it zeroes the object and installs that table.
 * Parsing then replaces the whole state: it either fills the fields and sets the loaded flag, or
 * goes through QoiFileFail, which leaves the object empty with an error recorded. Serialising and
 * pixel lookup work from the decoded dimensions and buffer, not from the original file bytes.
 */
#include "NQoiFile.h"

#include <string.h>

namespace {

// The cast relies on base being the first member of NQoiFile, which gives both structs the same
// address.
NQoiFile* Qoi(NImageFile* f) { return reinterpret_cast<NQoiFile*>(f); }

void Clear(NQoiFile* qoi) {
  BytesRelease(&qoi->pixels);
  qoi->width = qoi->height = 0;
  qoi->channels = qoi->colorSpace = 0;
  qoi->base.loaded = 0;
}

bool QoiParse(NImageFile* f, const u8* data, i32 len) {
  NQoiFile* qoi = Qoi(f);
  // The old picture goes before the input is checked, so a failed parse cannot leave it behind.
  Clear(qoi);
  ImageFileClearError(f);
  if (!data || len <= 0) return QoiFileFail(qoi, kImageSignature, "null or empty buffer");
  if (i64(len) > kImageMaxInput) return QoiFileFail(qoi, kImageLimit, "QOI file exceeds 1GB limit");
  if (!IsQoi(data, len)) return QoiFileFail(qoi, kImageSignature, "not a QOI (magic mismatch)");
  // IsQoi asks for only 14 bytes, so a short file with the right magic is reported here as
  // truncated, not as a wrong signature.
  if (len < 22) return QoiFileFail(qoi, kImageTruncated, "QOI too small for header + end marker");
  QoiHeader h;
  NByteArray pixels = QoiDecode(data, len, &h);
  if (BytesSize(&pixels) == 0) return QoiFileFail(qoi, kImageCorrupt, "QOI decode failed");
  qoi->pixels = pixels;
  qoi->width = h.width;
  qoi->height = h.height;
  qoi->channels = h.channels;
  qoi->colorSpace = h.colorSpace;
  qoi->base.loaded = 1;
  return true;
}

NByteArray QoiSerialize(NImageFile* f) {
  NQoiFile* qoi = Qoi(f);
  u64 size = u64(qoi->width) * qoi->height * 4;
  if (qoi->width == 0 || qoi->height == 0 || size > 0x7FFFFFFF || BytesSize(&qoi->pixels) < size) return BytesEmpty();
  // The buffer is RGBA whatever the source had, so the channel count passed is 4 and not
  // qoi->channels.
  return QoiEncode(BytesData(&qoi->pixels), qoi->width, qoi->height, 4, qoi->colorSpace);
}

NPropBag* QoiToPropBag(NImageFile* f) {
  NQoiFile* qoi = Qoi(f);
  NPropBag* bag = ImageNewPropBag(8);
  if (!bag) return nullptr;
  PropBagSetU32(bag, 1, qoi->width);
  PropBagSetU32(bag, 2, qoi->height);
  PropBagSetU8(bag, 3, qoi->channels);
  PropBagSetU8(bag, 4, qoi->colorSpace);
  PropBagSetBytes(bag, 5, BytesCopy(&qoi->pixels));
  return bag;
}

// Stricter than IsQoi: the end marker must match as well, so the first part of a file is not
// enough.
bool QoiProbeBytes(const NImageFile*, const u8* data, i32 len) {
  static const u8 kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  return data && len >= 22 && memcmp(data, "qoif", 4) == 0 && memcmp(data + len - 8, kEnd, 8) == 0;
}
const char* QoiFormatName(const NImageFile*) { return "QOI"; }
const char* QoiMimeType(const NImageFile*) { return "image/qoi"; }

void QoiDestroy(NImageFile* f, u32 flags) {
  BytesRelease(&Qoi(f)->pixels);
  ImageFileDestroyBase(f, flags);
}

const NImageFileOps kQoiOps = {QoiDestroy,    ImageFileLoad, ImageFileLoadFromFile, QoiParse,
                               ImageFileLoadFromBuffer, ImageFileSaveToFile, QoiSerialize, ImageFileProbe,
                               QoiProbeBytes, QoiFormatName, QoiMimeType,          QoiToPropBag};

}  // namespace

void QoiFileInit(NQoiFile* qoi) {
  memset(qoi, 0, sizeof(*qoi));
  ImageFileInitBase(&qoi->base, &kQoiOps);
  BytesInit(&qoi->pixels);
}

bool QoiFileFail(NQoiFile* qoi, i32 code, const char* text) {
  Clear(qoi);
  ImageFileClearError(&qoi->base);
  ImageSetError(&qoi->base, code, text);
  return false;
}

u32 QoiFileGetPixel(const NQoiFile* qoi, u32 x, u32 y) {
  if (x >= qoi->width || y >= qoi->height) return 0;
  u64 at = (u64(y) * qoi->width + x) * 4;
  if (at + 4 > BytesSize(&qoi->pixels)) return 0;
  const u8* p = BytesData(&qoi->pixels) + at;
  // Memory order R, G, B, A becomes an ARGB word: bytes 10 20 30 FF give 0xFF102030.
  return u32(p[3]) << 24 | u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
}
