/*
 * Turns PNG bytes into a checked list of chunks and writes that list back out as PNG bytes.
 * PngParse resets the object, walks the chunks, then validates the header and after it the palette
 * and transparency, and only at the end marks the file loaded. Failures inside that path go
 * through Fail, which empties the object before recording the error, so a refused file leaves no
 * partial state. The functions are reached through the kPngOps table, which PngFileInit installs;
 * that call has to come first, because reset and destroy release whatever the chunk pointer and
 * count describe.
 */
#include "NPngFile.h"

#include <string.h>

#include "NClasses/NCrc32.h"
#include "NClasses/NMemory.h"
#include "NImageBytes.h"

const u8 kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

namespace {

constexpr i32 kMaxChunks = 65536;

// The cast holds because base is the first member of NPngFile, so both pointers have the same
// address.
NPngFile* Png(NImageFile* f) { return reinterpret_cast<NPngFile*>(f); }

// Leaves a null pointer and zero counts, so a second call finds nothing to walk and AddChunk can
// start again from capacity 0.
void ReleaseChunks(NPngFile* png) {
  for (i32 i = 0; i < png->chunkCount; ++i) BytesRelease(&png->chunks[i].data);
  MemFree(png->chunks);
  png->chunks = nullptr;
  png->chunkCount = 0;
  png->chunkCapacity = 0;
}

// The reset must come before the error is set, because PngFileReset also clears the error.
// Returning false lets callers fail in one statement.
bool Fail(NPngFile* png, i32 code, const char* text) {
  PngFileReset(png);
  ImageSetError(&png->base, code, text);
  return false;
}

// Appends one chunk record; a failure has already been recorded when it returns false.
bool AddChunk(NPngFile* png, const u8* type, const u8* data, u32 length, u32 crc) {
  if (png->chunkCount >= kMaxChunks) return Fail(png, kImageLimit, "too many chunks (> 65536)");
  if (png->chunkCount == png->chunkCapacity) {
    // Capacity goes 8, 16, 32 and so on up to 65536, which is exactly the chunk limit, so the
    // doubling cannot overflow an i32.
    i32 capacity = png->chunkCapacity ? png->chunkCapacity * 2 : 8;
    // The result goes into a local first: on null, png->chunks still has its old value when Fail
    // walks the records.
    void* grown = MemRealloc(png->chunks, u64(capacity) * sizeof(NPngChunk));
    if (!grown) return Fail(png, kImageNoMemory, "alloc failed");
    png->chunks = static_cast<NPngChunk*>(grown);
    png->chunkCapacity = capacity;
  }
  NPngChunk* c = &png->chunks[png->chunkCount];
  memcpy(c->type, type, 4);
  c->type[4] = 0;
  c->crc = crc;
  BytesInit(&c->data);
  // The record is counted once its data is initialised but before the bytes are copied, so if the
  // copy fails, the release inside Fail covers this record too.
  ++png->chunkCount;
  if (length > 0) {
    c->data = BytesFromData(data, length);
    // A failed allocation shows up as a size that differs from the one requested.
    if (BytesSize(&c->data) != length) return Fail(png, kImageNoMemory, "alloc failed for chunk data");
  }
  return true;
}

// The chunk walk; false with the failure recorded.
bool ReadChunks(NPngFile* png, const u8* data, i32 length) {
  u64 pos = 8;
  u64 end = static_cast<u64>(length);
  while (pos < end) {
    // Comparing the remaining bytes, rather than adding to pos, cannot wrap, since pos < end holds
    // here.
    if (end - pos < 8) return Fail(png, kImageCorrupt, "chunk header truncated");
    u32 n = ImageLoadBe32(data + pos);
    // Refusing lengths with the top bit set also keeps the cast of n to i32 in the CRC call below
    // from going negative.
    if (n & 0x80000000u) return Fail(png, kImageLimit, "chunk length > 2^31");
    // The 12 bytes are length, type and CRC, 4 each. A 13-byte IHDR thus takes 25 bytes, and the
    // chunk after it starts at offset 8 + 25 = 33.
    if (end - pos < u64(n) + 12) return Fail(png, kImageCorrupt, "chunk data truncated");
    const u8* type = data + pos + 4;
    const u8* body = type + 4;
    u32 stored = ImageLoadBe32(body + n);
    // The chunk joins the list before its CRC is compared; a mismatch then discards the whole list
    // through Fail.
    if (!AddChunk(png, type, body, n, stored)) return false;
    // The CRC runs over the type and the data where they lie; no copy is needed.
    u32 crc = Crc32(type, 4, 0);
    if (n) crc = Crc32(body, static_cast<i32>(n), crc);
    if (crc != stored) return Fail(png, kImageCorrupt, "chunk CRC32 mismatch");
    pos += u64(n) + 12;
    // The walk ends at IEND, so bytes after it are neither checked nor kept and will not reappear
    // in PngSerialize.
    if (memcmp(type, "IEND", 4) == 0) break;
  }
  return true;
}

// Pairs each colour type with its permitted depths: type 3 at depth 16 and type 2 at depth 4 are
// both refused. The sample conversion relies on these pairs.
bool ValidColorDepth(u8 type, u8 depth) {
  switch (type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// Needs at least one chunk, which PngParse has checked along with its IHDR type. The fields are
// stored only after every check has passed.
bool ReadHeader(NPngFile* png) {
  const NPngChunk* ihdr = &png->chunks[0];
  // Two 4-byte sizes and five single bytes make 13, so the fixed offsets up to p[12] are in range.
  if (BytesSize(&ihdr->data) != 13) return Fail(png, kImageCorrupt, "IHDR must be 13 bytes");
  const u8* p = BytesData(&ihdr->data);
  u32 w = ImageLoadBe32(p), h = ImageLoadBe32(p + 4);
  if (w == 0 || h == 0) return Fail(png, kImageCorrupt, "IHDR width/height cannot be 0");
  if (w > (1u << 30) || h > (1u << 30)) return Fail(png, kImageLimit, "width/height > 2^30");
  // The depth byte comes before the colour type in the chunk, the reverse of the argument order.
  if (!ValidColorDepth(p[9], p[8]))
    return Fail(png, kImageLimit, "invalid ColorType × BitDepth combination");
  if (p[10] != 0) return Fail(png, kImageLimit, "compressionMethod must be 0");
  if (p[11] != 0) return Fail(png, kImageLimit, "filterMethod must be 0");
  if (p[12] > 1) return Fail(png, kImageLimit, "interlaceMethod must be 0 or 1");
  png->width = w;
  png->height = h;
  png->bitDepth = p[8];
  png->colorType = p[9];
  png->compressionMethod = p[10];
  png->filterMethod = p[11];
  png->interlaceMethod = p[12];
  return true;
}

// Must follow ReadHeader, because the palette and transparency rules depend on colorType and
// bitDepth.
bool ReadPaletteAndTransparency(NPngFile* png) {
  if (!PngFileFindChunk(png, "IDAT")) return Fail(png, kImageCorrupt, "no IDAT chunk (no pixel data)");
  const NPngChunk* plte = PngFileFindChunk(png, "PLTE");
  if (plte && (png->colorType == 0 || png->colorType == 4))
    return Fail(png, kImageLimit, "PLTE not allowed for grayscale (colorType 0/4)");
  if (plte) {
    u32 size = BytesSize(&plte->data);
    // The cap of 256 triplets keeps the copy below within the 768 bytes of palette.
    if (size == 0 || size % 3 != 0 || size / 3 > 256) return Fail(png, kImageLimit, "PLTE size invalid (1..256 RGB triplets)");
    // At bitDepth 2 an index can reach only 4 entries, so a 15-byte PLTE with 5 entries is
    // refused.
    if (png->colorType == 3 && size / 3 > (1u << png->bitDepth))
      return Fail(png, kImageLimit, "PLTE has more entries than bitDepth allows");
    memcpy(png->palette, BytesData(&plte->data), size);
    png->paletteCount = static_cast<i32>(size / 3);
  }
  for (i32 i = 0; i < png->chunkCount; ++i) {
    const NPngChunk* c = &png->chunks[i];
    if (memcmp(c->type, "tRNS", 4) != 0 || BytesSize(&c->data) == 0) continue;
    const u8* t = BytesData(&c->data);
    u32 n = BytesSize(&c->data);
    if (png->colorType == 3) {
      // The reset filled alphaTable with 255, so palette entries beyond a short tRNS stay opaque.
      memcpy(png->alphaTable, t, n < 256 ? n : 256);
      png->hasTransparency = 1;
    } else if (png->colorType == 0 && n >= 2) {
      png->greyKey = ImageLoadBe16(t);
      png->hasTransparency = 1;
    } else if (png->colorType == 2 && n >= 6) {
      png->redKey = ImageLoadBe16(t);
      png->greenKey = ImageLoadBe16(t + 2);
      png->blueKey = ImageLoadBe16(t + 4);
      png->hasTransparency = 1;
    }
    // Only the first non-empty tRNS counts, even when its length or the colour type made it set
    // nothing.
    break;
  }
  return true;
}

bool PngParse(NImageFile* f, const u8* data, i32 length) {
  NPngFile* png = Png(f);
  PngFileReset(png);
  if (!data || length < 8 || memcmp(data, kPngSignature, 8) != 0)
    return Fail(png, kImageSignature, "not a PNG (signature mismatch)");
  // The smallest length let through is 20: the 8-byte signature plus one empty 12-byte chunk.
  if (length <= 19) return Fail(png, kImageTruncated, "PNG too small for sig + IEND");
  if (i64(length) > kImageMaxInput) return Fail(png, kImageLimit, "PNG exceeds 1GB limit");
  if (!ReadChunks(png, data, length)) return false;
  if (png->chunkCount < 2 || memcmp(png->chunks[0].type, "IHDR", 4) != 0)
    return Fail(png, kImageCorrupt, "first chunk must be IHDR");
  if (!ReadHeader(png) || !ReadPaletteAndTransparency(png)) return false;
  // Set last, since conversion and serialization take this flag as proof that every check passed.
  png->base.loaded = 1;
  return true;
}

// Rebuilds the file from the chunk list in its stored order. The CRCs are written as read, which
// is valid because ReadChunks compared each with its data. Anything that prevents output gives an
// empty array.
NByteArray PngSerialize(NImageFile* f) {
  NPngFile* png = Png(f);
  if (!png->base.loaded || png->chunkCount == 0) return BytesEmpty();
  // Data sizes of 13, 100 and 0 give 8 + 25 + 112 + 12 = 157 bytes.
  u64 total = 8;
  for (i32 i = 0; i < png->chunkCount; ++i) total += 12 + u64(BytesSize(&png->chunks[i].data));
  // Checked before the total is narrowed to u32.
  if (total > u64(kImageMaxInput)) return BytesEmpty();
  NByteArray out = BytesSized(static_cast<u32>(total), false);
  if (BytesSize(&out) != total) return BytesEmpty();
  u8* p = BytesChars(&out);
  memcpy(p, kPngSignature, 8);
  p += 8;
  for (i32 i = 0; i < png->chunkCount; ++i) {
    const NPngChunk* c = &png->chunks[i];
    u32 n = BytesSize(&c->data);
    ImageStoreBe32(p, n);
    memcpy(p + 4, c->type, 4);
    if (n) memcpy(p + 8, BytesData(&c->data), n);
    ImageStoreBe32(p + 8 + n, c->crc);
    p += 12 + n;
  }
  return out;
}

NPropBag* PngToPropBag(NImageFile* f) {
  NPngFile* png = Png(f);
  // Each chunk adds two entries, and the nine fixed ones fit in the extra 16.
  NPropBag* bag = ImageNewPropBag(2 * png->chunkCount + 16);
  if (!bag) return nullptr;
  PropBagSetU32(bag, 1, png->width);
  PropBagSetU32(bag, 2, png->height);
  PropBagSetU8(bag, 3, png->bitDepth);
  PropBagSetU8(bag, 4, png->colorType);
  PropBagSetU8(bag, 5, png->compressionMethod);
  PropBagSetU8(bag, 6, png->filterMethod);
  PropBagSetU8(bag, 7, png->interlaceMethod);
  PropBagSetU32(bag, 8, static_cast<u32>(png->chunkCount));
  if (png->chunkCount > 0) PropBagSetBytes(bag, 9, BytesCopy(&png->chunks[0].data));
  for (i32 i = 0; i < png->chunkCount; ++i) {
    PropBagSetBytes(bag, 100 + i, BytesCopy(&png->chunks[i].data));
    PropBagSetCStr(bag, 200 + i, png->chunks[i].type);
  }
  return bag;
}

// Looks at length and signature only, so true does not mean that PngParse will accept the data.
bool PngProbeBytes(const NImageFile*, const u8* data, i32 length) {
  return data && length > 44 && memcmp(data, kPngSignature, 8) == 0;
}
const char* PngFormatName(const NImageFile*) { return "PNG"; }
const char* PngMimeType(const NImageFile*) { return "image/png"; }

// The buffers owned here are released before the base is destroyed, and png is not touched after
// that.
void PngDestroy(NImageFile* f, u32 flags) {
  NPngFile* png = Png(f);
  ReleaseChunks(png);
  BytesRelease(&png->scanlines);
  ImageFileDestroyBase(f, flags);
}

// The entries are matched by position, so their order must follow the member order of
// NImageFileOps.
const NImageFileOps kPngOps = {PngDestroy,           ImageFileLoad,  ImageFileLoadFromFile, PngParse,
                               ImageFileLoadFromBuffer, ImageFileSaveToFile, PngSerialize, ImageFileProbe,
                               PngProbeBytes,        PngFormatName,  PngMimeType,           PngToPropBag};

}  // namespace

// Accepts raw memory: everything after the base is zeroed so that the reset sees a null chunk
// list. Calling it on an object in use would drop its chunks without releasing them.
void PngFileInit(NPngFile* png) {
  memset(reinterpret_cast<u8*>(png) + sizeof(NImageFile), 0, sizeof(NPngFile) - sizeof(NImageFile));
  ImageFileInitBase(&png->base, &kPngOps);
  BytesInit(&png->scanlines);
  PngFileReset(png);
}

void PngFileReset(NPngFile* png) {
  ReleaseChunks(png);
  BytesRelease(&png->scanlines);
  png->width = png->height = 0;
  png->bitDepth = png->colorType = png->compressionMethod = png->filterMethod = png->interlaceMethod = 0;
  memset(png->palette, 0, sizeof(png->palette));
  png->paletteCount = 0;
  memset(png->alphaTable, 255, sizeof(png->alphaTable));
  png->hasTransparency = 0;
  png->greyKey = png->redKey = png->greenKey = png->blueKey = 0;
  png->base.loaded = 0;
  ImageFileClearError(&png->base);
}

// Compares exactly four bytes, case included. The pointer goes into the chunk array, so it is dead
// after the next reset or parse.
const NPngChunk* PngFileFindChunk(const NPngFile* png, const char* type) {
  for (i32 i = 0; i < png->chunkCount; ++i)
    if (memcmp(png->chunks[i].type, type, 4) == 0) return &png->chunks[i];
  return nullptr;
}
