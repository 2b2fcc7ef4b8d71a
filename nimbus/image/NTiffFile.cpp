/*
 * Turns a TIFF held in memory into an NTiffFile and answers questions about its first directory.
 * TiffParse works in a fixed order (header, first directory, file copy, out-of-line values, strip
 * table, further directories) because later steps read what earlier ones stored. A step that fails
 * goes through Fail, which empties the object again. kTiffOps makes these functions reachable
 * through NImageFile, and the accessors look entries up by tag number.
 */
#include "NTiffFile.h"

#include <string.h>

#include "NClasses/NMemory.h"

namespace {

constexpr u64 kTiffMaxValueBytes = u64(1) << 30;

// The cast holds only while base stays the first member of NTiffFile, so that both pointers share
// one address.
NTiffFile* Tiff(NImageFile* f) { return reinterpret_cast<NTiffFile*>(f); }

// The reset has to come first, because it also clears the error that is set here.
bool Fail(NTiffFile* t, i32 code, const char* text) {
  TiffFileReset(t);
  ImageSetError(&t->base, code, text);
  return false;
}

// Step 3 of Parse: values longer than four bytes are copied; one that cannot lie in the file is cleared.
bool LoadEntryData(NTiffFile* t) {
  const u8* d = BytesData(&t->fileBytes);
  u64 n = BytesSize(&t->fileBytes);
  for (i32 i = 0; i < t->entryCount; ++i) {
    TiffEntry* e = &t->entries[i];
    u64 bytes = u64(TiffTypeSize(e->type)) * e->count;
    if (bytes <= 4) continue;
    // Eight SHORTs at offset 100 need bytes 100 to 115, so in a 110-byte file the entry is emptied
    // and parsing goes on; the value readers then reject its zero count.
    if (bytes > kTiffMaxValueBytes || u64(e->value) + bytes > n) {
      e->count = 0;
      e->value = 0;
      continue;
    }
    t->entryData[i] = BytesFromData(d + e->value, static_cast<u32>(bytes));
    if (BytesSize(&t->entryData[i]) != bytes) return false;
  }
  return true;
}

// The list holds only further directories already stored, so a chain 200, 300, 200 is caught at
// its third step instead of filling the slots with repeats.
bool SeenFurther(const NTiffFile* t, const u32* offsets, u32 offset) {
  for (i32 i = 0; i < t->furtherIfdCount; ++i)
    if (offsets[i] == offset) return true;
  return false;
}

// Step 5 of Parse: the directories after the first, each kept as its own entry array.
bool LoadFurtherIfds(NTiffFile* t, u32 next) {
  const u8* d = BytesData(&t->fileBytes);
  i32 n = static_cast<i32>(BytesSize(&t->fileBytes));
  u32 offsets[kTiffMaxFurtherIfds];
  TiffEntry scratch[kTiffMaxEntries];
  while (next != 0 && t->furtherIfdCount < kTiffMaxFurtherIfds) {
    if (SeenFurther(t, offsets, next)) return false;
    u32 after = 0;
    i32 count = TiffReadIfd(d, n, next, t->bigEndian, scratch, kTiffMaxEntries, &after);
    // An unreadable or oversized directory just ends the chain and keeps those before it, whereas
    // a repeated offset or a failed allocation fails the parse.
    if (count <= 0) return true;
    if (!t->furtherIfds) {
      t->furtherIfds = static_cast<TiffEntry**>(MemCalloc(kTiffMaxFurtherIfds, sizeof(TiffEntry*)));
      t->furtherCounts = static_cast<i32*>(MemCalloc(kTiffMaxFurtherIfds, sizeof(i32)));
      if (!t->furtherIfds || !t->furtherCounts) return false;
    }
    TiffEntry* copy = static_cast<TiffEntry*>(MemAlloc(sizeof(TiffEntry) * u64(count)));
    if (!copy) return false;
    memcpy(copy, scratch, sizeof(TiffEntry) * u64(count));
    t->furtherIfds[t->furtherIfdCount] = copy;
    t->furtherCounts[t->furtherIfdCount] = count;
    offsets[t->furtherIfdCount++] = next;
    next = after;
  }
  return true;
}

// On return the object is either loaded or reset with an error set. The opening reset releases the
// previous file, so data must not point into this object's own fileBytes.
bool TiffParse(NImageFile* f, const u8* data, i32 length) {
  NTiffFile* t = Tiff(f);
  TiffFileReset(t);
  if (!data || length <= 7) return Fail(t, kImageSignature, "not TIFF (too small or NULL)");
  if (i64(length) > kImageMaxInput) return Fail(t, kImageLimit, "TIFF file exceeds 1GB limit");
  if (!IsTiff(data, length)) return Fail(t, kImageSignature, "not TIFF (magic mismatch)");
  if (!TiffReadHeader(data, length, &t->bigEndian, &t->firstIfdOffset))
    return Fail(t, kImageCorrupt, "TIFF header parse failed");
  t->entries = static_cast<TiffEntry*>(MemAlloc(sizeof(TiffEntry) * kTiffMaxEntries));
  if (!t->entries) return Fail(t, kImageNoMemory, "OOM allocating entry array");
  t->entryCapacity = kTiffMaxEntries;
  u32 next = 0;
  i32 count = TiffReadIfd(data, length, t->firstIfdOffset, t->bigEndian, t->entries, kTiffMaxEntries, &next);
  if (count < 0) return Fail(t, kImageLimit, "TIFF IFD entry count > kMaxEntries (200)");
  if (count == 0) return Fail(t, kImageCorrupt, "TIFF IFD parse failed");
  t->entryCount = count;
  t->entryData = static_cast<NByteArray*>(MemCalloc(count, sizeof(NByteArray)));
  if (!t->entryData) return Fail(t, kImageNoMemory, "OOM allocating entry data array");
  t->fileBytes = BytesFromData(data, static_cast<u32>(length));
  if (BytesSize(&t->fileBytes) != u32(length)) return Fail(t, kImageNoMemory, "OOM allocating raw buffer");
  if (!LoadEntryData(t)) return Fail(t, kImageNoMemory, "OOM allocating entry data");
  if (!TiffFileLoadStrips(t)) return Fail(t, kImageCorrupt, "strip/tile offsets invalid or truncated");
  if (!LoadFurtherIfds(t, next)) return Fail(t, kImageCorrupt, "additional IFD chain parse failed");
  f->loaded = 1;
  return true;
}

NByteArray TiffSerialize(NImageFile* f) { return f->loaded ? BytesCopy(&Tiff(f)->fileBytes) : BytesEmpty(); }

// An object that is not loaded still gives a bag: after a reset there are no entries, so each tag
// lookup yields 0.
NPropBag* TiffToPropBag(NImageFile* f) {
  NTiffFile* t = Tiff(f);
  NPropBag* bag = ImageNewPropBag(8);
  if (!bag) return nullptr;
  PropBagSetU32(bag, 1, TiffFileWidth(t));
  PropBagSetU32(bag, 2, TiffFileHeight(t));
  PropBagSetU32(bag, 3, TiffFileCompression(t));
  PropBagSetU32(bag, 4, TiffFileBitsPerSample(t));
  PropBagSetU8(bag, 5, t->bigEndian);
  PropBagSetU32(bag, 6, t->firstIfdOffset);
  PropBagSetU32(bag, 7, static_cast<u32>(t->entryCount));
  PropBagSetBytes(bag, 8, BytesCopy(&t->fileBytes));
  return bag;
}

bool TiffProbeBytes(const NImageFile*, const u8* data, i32 length) { return IsTiff(data, length); }
const char* TiffFormatName(const NImageFile*) { return "TIFF"; }
const char* TiffMimeType(const NImageFile*) { return "image/tiff"; }

void TiffDestroy(NImageFile* f, u32 flags) {
  TiffFileReset(Tiff(f));
  ImageFileDestroyBase(f, flags);
}

const NImageFileOps kTiffOps = {TiffDestroy,    ImageFileLoad,  ImageFileLoadFromFile, TiffParse,
                                ImageFileLoadFromBuffer, ImageFileSaveToFile, TiffSerialize, ImageFileProbe,
                                TiffProbeBytes, TiffFormatName, TiffMimeType,          TiffToPropBag};

i32 FindIndex(const NTiffFile* t, u16 tag) {
  for (i32 i = 0; i < t->entryCount; ++i)
    if (t->entries[i].tag == tag) return i;
  return -1;
}

u32 InlineValue(const NTiffFile* t, u16 tag) {
  TiffEntry e;
  u32 v = 0;
  if (!TiffFindEntry(t->entries, t->entryCount, tag, &e) || !TiffEntryValue(&e, t->bigEndian, &v)) return 0;
  return v;
}

}  // namespace

// Has to run before the first parse or reset, since both release whatever the pointer members
// hold.
void TiffFileInit(NTiffFile* t) {
  memset(t, 0, sizeof(*t));
  ImageFileInitBase(&t->base, &kTiffOps);
  BytesInit(&t->fileBytes);
}

// Elements are freed before the arrays that hold them. The null tests matter because a parse can
// fail with entryCount already set and entryData not yet allocated.
void TiffFileReset(NTiffFile* t) {
  for (i32 i = 0; t->entryData && i < t->entryCount; ++i) BytesRelease(&t->entryData[i]);
  MemFreeSafe(t->entryData);
  MemFreeSafe(t->entries);
  for (i32 i = 0; t->furtherIfds && i < t->furtherIfdCount; ++i) MemFreeSafe(t->furtherIfds[i]);
  MemFreeSafe(t->furtherIfds);
  MemFreeSafe(t->furtherCounts);
  MemFreeSafe(t->strips);
  BytesRelease(&t->fileBytes);
  // Wipes what lies behind base, whose ops must survive for the object to be used again; the
  // cleared pointers and counts keep a later reset from freeing twice.
  memset(reinterpret_cast<u8*>(t) + sizeof(NImageFile), 0, sizeof(*t) - sizeof(NImageFile));
  t->base.loaded = 0;
  ImageFileClearError(&t->base);
}

u32 TiffFileWidth(const NTiffFile* t) { return InlineValue(t, 256); }
u32 TiffFileHeight(const NTiffFile* t) { return InlineValue(t, 257); }
u32 TiffFileCompression(const NTiffFile* t) { return InlineValue(t, 259); }
u32 TiffFilePhotometric(const NTiffFile* t) { return InlineValue(t, 262); }
u32 TiffFilePlanarConfig(const NTiffFile* t) { return InlineValue(t, 284); }
u32 TiffFileSamplesPerPixel(const NTiffFile* t) { return InlineValue(t, 277); }

// RGB at 8 bits stores three SHORTs, six bytes and so out of line. All three are read, because
// TiffFileReadValues wants the exact count, and the first, 8, is returned.
u32 TiffFileBitsPerSample(const NTiffFile* t) {
  i32 i = FindIndex(t, 258);
  if (i < 0) return 0;
  const TiffEntry& e = t->entries[i];
  if (e.count == 1) return InlineValue(t, 258);
  u32 values[8];
  if (e.count < 2 || e.count > 8 || !TiffFileReadValues(t, i, values, e.count)) return 0;
  return values[0];
}

// Nothing is sign-extended or converted: an SSHORT of -1 arrives as 65535, a FLOAT as its bit
// pattern.
bool TiffFileReadValues(const NTiffFile* t, i32 index, u32* values, u32 count) {
  if (index < 0 || index >= t->entryCount || count == 0) return false;
  const TiffEntry& e = t->entries[index];
  if (e.count != count) return false;
  u32 size = 0;
  switch (e.type) {
    case 3: case 8: size = 2; break;
    case 4: case 9: case 11: size = 4; break;
    default: return false;
  }
  u8 inlineBytes[4];
  const u8* p = inlineBytes;
  u64 total = u64(size) * count;
  if (total <= 4) {
    // Turns the u32 back into the four bytes as they stood in the file, so one loop serves both
    // cases. The big-endian SHORTs 8 and 1 are held as 0x00080001, unpacked to 00 08 00 01 and
    // read as 8 and 1.
    for (int k = 0; k < 4; ++k) inlineBytes[k] = static_cast<u8>(t->bigEndian ? e.value >> (24 - 8 * k) : e.value >> (8 * k));
  } else {
    if (!t->entryData || BytesSize(&t->entryData[index]) < total) return false;
    p = BytesData(&t->entryData[index]);
  }
  for (u32 k = 0; k < count; ++k)
    values[k] = size == 2 ? TiffLoad16(p + 2 * u64(k), t->bigEndian) : TiffLoad32(p + 4 * u64(k), t->bigEndian);
  return true;
}

// Tiles (tags 324 and 325) are tried only when tag 273 is absent. A file with neither pair, or
// with zero counts, still parses, with stripsLoaded left 0.
bool TiffFileLoadStrips(NTiffFile* t) {
  i32 offsetsAt = FindIndex(t, 273), countsAt = FindIndex(t, 279);
  u8 tiled = 0;
  if (offsetsAt < 0) {
    offsetsAt = FindIndex(t, 324);
    countsAt = FindIndex(t, 325);
    tiled = 1;
  }
  if (offsetsAt < 0 || countsAt < 0) return true;
  u32 count = t->entries[offsetsAt].count;
  if (count != t->entries[countsAt].count) return false;
  if (count < 1) return true;
  if (count > kTiffMaxStrips) return false;
  // One block holds both lists, offsets in the first half and lengths in the second, so a single
  // free covers both.
  u32* offsets = static_cast<u32*>(MemAlloc(sizeof(u32) * 2 * u64(count)));
  if (!offsets) return false;
  u32* lengths = offsets + count;
  t->strips = static_cast<TiffStripView*>(MemAlloc(sizeof(TiffStripView) * u64(count)));
  bool ok = t->strips && TiffFileReadValues(t, offsetsAt, offsets, count) &&
            TiffFileReadValues(t, countsAt, lengths, count);
  u64 total = 0, n = BytesSize(&t->fileBytes);
  for (u32 i = 0; ok && i < count; ++i) {
    // Strips may overlap, so each can fit in the file while their sum is far larger; hence the
    // separate cap on the total.
    total += lengths[i];
    ok = total <= kTiffMaxValueBytes && u64(offsets[i]) + lengths[i] <= n;
    if (ok) t->strips[i] = {offsets[i], lengths[i]};
  }
  MemFree(offsets);
  if (!ok) return false;
  t->stripCount = static_cast<i32>(count);
  t->tiled = tiled;
  t->stripsLoaded = 1;
  return true;
}
