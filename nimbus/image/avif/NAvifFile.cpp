/*
 * Implements AVIF behind the generic image-file operations table. Parsing runs a chain of checks
 * on the caller's bytes and, once they have passed, keeps a copy together with the summary fields.
 * Serializing, the property bag and pixel decoding then work from that kept copy, so decoding
 * needs a successful parse first. Failures in parsing go through AvifFileFail, which empties the
 * object before recording the error, so a file holds either a whole image or nothing.
 */
#include "NAvifFile.h"

#include <string.h>

#include "NAvifDecode.h"
#include "NBoxReader.h"

namespace {

// The cast relies on base being the first member of NAvifFile, which gives both the same address.
NAvifFile* Avif(NImageFile* f) { return reinterpret_cast<NAvifFile*>(f); }

// Leaves the recorded error alone; callers clear or replace it themselves.
void Reset(NAvifFile* avif) {
  avif->width = avif->height = 0;
  avif->bitDepth = avif->monochrome = avif->hasAlpha = avif->isSequence = 0;
  BytesRelease(&avif->fileBytes);
  avif->base.loaded = 0;
}

bool AvifFileParse(NImageFile* f, const u8* data, i32 length) {
  NAvifFile* avif = Avif(f);
  // The caller's data may lie inside the bytes being replaced: keep them alive until the call ends.
  NByteArray held = BytesCopy(&avif->fileBytes);
  Reset(avif);
  ImageFileClearError(f);
  bool ok = false;
  NAvifInfo info;
  i32 problemCode = 0;
  // Also turns away negative lengths, so the later cast of length to u32 cannot wrap.
  if (!data || length < 16 || i64(length) > kImageMaxInput) {
    AvifFileFail(avif, kImageSignature, "not AVIF (invalid buffer size or NULL)");
  } else if (!IsAvif(data, length)) {
    AvifFileFail(avif, kImageSignature, "not AVIF (ftyp brand mismatch)");
  } else if (!GetAvifInfo(data, length, &info)) {
    AvifFileFail(avif, kImageCorrupt, "AVIF box tree parse failed (meta/iprp/ipco/ispe)");
  } else if (AvifHasLayeredImage(data, length)) {
    AvifFileFail(avif, kImageLimit, "AVIF layered image (a1op/lsel/a1lx) not supported");
  } else if (const char* problem = AvifPrimaryImageProblem(data, length, &problemCode)) {
    AvifFileFail(avif, problemCode, problem);
  } else {
    // Copied only after every check has passed. A result of another size than length means the
    // allocation failed.
    avif->fileBytes = BytesFromData(data, static_cast<u32>(length));
    if (BytesSize(&avif->fileBytes) != u32(length)) {
      AvifFileFail(avif, kImageNoMemory, "AVIF raw buffer OOM");
    } else {
      avif->width = info.width;
      avif->height = info.height;
      avif->bitDepth = info.bitDepth;
      avif->monochrome = info.monochrome;
      avif->hasAlpha = info.hasAlpha;
      avif->isSequence = info.isSequence;
      // Set last, once the bytes and the summary agree, because serializing and decoding test this
      // flag.
      avif->base.loaded = 1;
      ok = true;
    }
  }
  BytesRelease(&held);
  return ok;
}

// The kept file bytes, shared.
NByteArray AvifFileSerialize(NImageFile* f) { return f->loaded ? BytesCopy(&Avif(f)->fileBytes) : BytesEmpty(); }

// The numbers 1 to 7 are the property ids, and 7 is also the count the bag is created with. A file
// that is not loaded still gives a bag, with zeros and empty bytes.
NPropBag* AvifFileToPropBag(NImageFile* f) {
  NAvifFile* avif = Avif(f);
  NPropBag* bag = ImageNewPropBag(7);
  if (!bag) return nullptr;
  PropBagSetU32(bag, 1, u32(avif->width));
  PropBagSetU32(bag, 2, u32(avif->height));
  PropBagSetU8(bag, 3, avif->bitDepth);
  PropBagSetU8(bag, 4, avif->monochrome ? 1 : 0);
  PropBagSetU8(bag, 5, avif->hasAlpha ? 1 : 0);
  PropBagSetU8(bag, 6, avif->isSequence ? 1 : 0);
  PropBagSetBytes(bag, 7, BytesCopy(&avif->fileBytes));
  return bag;
}

bool AvifProbeBytes(const NImageFile*, const u8* data, i32 length) { return IsAvif(data, length); }
const char* AvifFormatName(const NImageFile*) { return "AVIF"; }
const char* AvifMimeType(const NImageFile*) { return "image/avif"; }

void AvifDestroy(NImageFile* f, u32 flags) {
  // Must come before the base teardown, after which the struct may no longer be usable.
  BytesRelease(&Avif(f)->fileBytes);
  ImageFileDestroyBase(f, flags);
}

// Entries are matched by position, so their order must follow the members of NImageFileOps.
const NImageFileOps kAvifOps = {AvifDestroy,    ImageFileLoad,  ImageFileLoadFromFile,  AvifFileParse,
                                ImageFileLoadFromBuffer, ImageFileSaveToFile, AvifFileSerialize, ImageFileProbe,
                                AvifProbeBytes, AvifFormatName, AvifMimeType,           AvifFileToPropBag};

}  // namespace

// For raw storage only: on a file that already holds bytes, the memset would drop the reference
// without releasing it.
void AvifFileInit(NAvifFile* file) {
  memset(file, 0, sizeof(*file));
  ImageFileInitBase(&file->base, &kAvifOps);
  BytesInit(&file->fileBytes);
}

bool AvifFileFail(NAvifFile* file, i32 code, const char* text) {
  Reset(file);
  ImageFileClearError(&file->base);
  ImageSetError(&file->base, code, text);
  return false;
}

bool AvifFileDecodeToRgba(const NAvifFile* file, NByteArray* out, i32* width, i32* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!file || !out || !width || !height || !file->base.loaded || file->width == 0 || file->height == 0) return false;
  NByteArray pixels;
  BytesInit(&pixels);
  i32 w = 0, h = 0;
  // The size reported after parsing comes from the image's ispe; a picture of any other size (a primary
  // item without its own ispe, say) is not that image.
  if (!DecodeAvifBuffer(&file->fileBytes, &pixels, &w, &h) || w != file->width || h != file->height) {
    BytesRelease(&pixels);
    return false;
  }
  // The old contents of out go only after the decode has succeeded. The assignment then hands over
  // the reference held by pixels, which is why pixels is not released on this path.
  BytesRelease(out);
  *out = pixels;
  *width = w;
  *height = h;
  return true;
}
