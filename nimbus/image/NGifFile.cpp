/*
 * Keeps a GIF as a flat list of blocks in file order, with the sub-block length bytes stripped, so
 * one list serves for writing the file back, exporting properties and decoding frames. GifParse
 * fills it through ReadExtension and ReadImage, which pass their payloads to Append, and sets
 * loaded at the trailer. Frame functions count the 0x2C blocks to find a frame, then read
 * descriptor, colour table and LZW data from its payload. GifFileInit must run before anything
 * else, because GifFileReset, which starts every parse and follows every parse failure, releases
 * what the fields hold.
 */
#include "NGifFile.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "NImageBytes.h"
#include "NImageLimits.h"
#include "NLzw.h"

namespace {

// Limits a joined payload and a serialized file alike, and keeps both within the u32 sizes of byte
// arrays.
constexpr u64 kGifMaxJoined = u64(1) << 30;

// Valid only while base is the first member of NGifFile.
NGifFile* Gif(NImageFile* f) { return reinterpret_cast<NGifFile*>(f); }

// The reset comes first because it also clears the error; in the other order the message would be
// lost.
bool Fail(NGifFile* g, i32 code, const char* text) {
  GifFileReset(g);
  ImageSetError(&g->base, code, text);
  return false;
}

enum SubBlockResult { kSubOk, kSubNoMemory, kSubNoTerminator, kSubTruncated };

// Joins the payloads of the sub-block chain at *pos into out (after `prefix` bytes already there).
SubBlockResult GifReadSubBlocks(const u8* d, u64 n, u64* pos, NByteArray* out, u64 prefix) {
  // Works on a local position, so *pos moves only when the whole chain was read.
  u64 p = *pos, size = prefix;
  u64 cap = 256 > prefix ? 256 : prefix;
  if (!BytesResize(out, static_cast<u32>(cap))) return kSubNoMemory;
  for (;;) {
    if (p >= n) return kSubNoTerminator;
    u32 len = d[p++];
    if (len == 0) break;
    if (len > n - p) return kSubTruncated;
    // Doubles until the piece fits: 200 bytes held plus 255 new ones take the capacity from 256 to
    // 512.
    if (size + len > cap) {
      while (size + len > cap) cap *= 2;
      if (cap > kGifMaxJoined || !BytesResize(out, static_cast<u32>(cap))) return kSubNoMemory;
    }
    memcpy(BytesChars(out) + size, d + p, len);
    size += len;
    p += len;
  }
  // Cuts off the spare capacity, which would otherwise count as payload.
  BytesTruncate(out, static_cast<u32>(size));
  if (size == 0) BytesRelease(out);
  *pos = p;
  return kSubOk;
}

// Takes over data on success; on failure the caller still owns it and must release it. The block
// count must be below kGifMaxBlocks on entry, which GifParse checks before each block, since the
// capacity never grows past that limit.
bool Append(NGifFile* g, u8 introducer, u8 label, NByteArray* data) {
  if (g->blockCount == g->blockCapacity) {
    i32 cap = g->blockCapacity ? g->blockCapacity * 2 : 8;
    if (cap > kGifMaxBlocks) cap = kGifMaxBlocks;
    GifBlock* grown = static_cast<GifBlock*>(MemRealloc(g->blocks, sizeof(GifBlock) * u64(cap)));
    if (!grown) return false;
    g->blocks = grown;
    g->blockCapacity = cap;
  }
  GifBlock* b = &g->blocks[g->blockCount++];
  b->introducer = introducer;
  b->label = label;
  b->data = BytesMove(data);
  return true;
}

// The low three bits N mean 2^(N + 1) colours of 3 bytes: 0 gives 6 bytes and 7 gives 768.
u64 TableBytes(u8 packed) { return 3 * (u64(1) << ((packed & 7) + 1)); }

// The image block at *pos (after its introducer): descriptor, local table, minimum code size, payload.
bool ReadImage(NGifFile* g, const u8* d, u64 n, u64* pos) {
  u64 p = *pos;
  if (n - p < 9) return Fail(g, kImageCorrupt, "image desc truncated");
  u8 packed = d[p + 8];
  u64 head = 9 + ((packed & 0x80) ? TableBytes(packed) : 0);
  if (n - p < head) return Fail(g, kImageCorrupt, "LCT truncated");
  if (n - p < head + 1) return Fail(g, kImageCorrupt, "minCodeSize missing");
  // The payload begins with the descriptor, any local table and the minimum code size exactly as
  // in the file; the joined LZW data follows. ImageHead and GifFileFrameIndices depend on this
  // layout.
  NByteArray data = BytesFromData(d + p, static_cast<u32>(head + 1));
  if (BytesSize(&data) != head + 1) return Fail(g, kImageNoMemory, "alloc failed for image block data");
  u64 sub = p + head + 1;
  SubBlockResult r = GifReadSubBlocks(d, n, &sub, &data, head + 1);
  if (r != kSubOk) {
    BytesRelease(&data);
    if (r == kSubNoMemory) return Fail(g, kImageNoMemory, "OOM in image sub-block");
    return Fail(g, kImageCorrupt, r == kSubNoTerminator ? "image sub-block missing terminator" : "image sub-block truncated");
  }
  if (!Append(g, 0x2C, 0, &data)) {
    BytesRelease(&data);
    return Fail(g, kImageNoMemory, "alloc failed");
  }
  *pos = sub;
  return true;
}

// Stores the label apart from the payload, so data holds just the joined sub-blocks and may be
// empty.
bool ReadExtension(NGifFile* g, const u8* d, u64 n, u64* pos) {
  if (g->version == 87) return Fail(g, kImageLimit, "Extension block not allowed in GIF87a");
  if (*pos >= n) return Fail(g, kImageCorrupt, "ext label missing");
  u8 label = d[(*pos)++];
  NByteArray data;
  BytesInit(&data);
  SubBlockResult r = GifReadSubBlocks(d, n, pos, &data, 0);
  if (r != kSubOk) {
    BytesRelease(&data);
    if (r == kSubNoMemory) return Fail(g, kImageNoMemory, "OOM in ext sub-block");
    return Fail(g, kImageCorrupt, r == kSubNoTerminator ? "ext sub-block missing terminator" : "ext sub-block truncated");
  }
  if (!Append(g, 0x21, label, &data)) {
    BytesRelease(&data);
    return Fail(g, kImageNoMemory, "alloc failed");
  }
  return true;
}

bool GifParse(NImageFile* f, const u8* d, i32 length) {
  NGifFile* g = Gif(f);
  GifFileReset(g);
  if (!d || length < 6 || (memcmp(d, "GIF87a", 6) != 0 && memcmp(d, "GIF89a", 6) != 0))
    return Fail(g, kImageSignature, "not a GIF (signature mismatch)");
  // The signature takes 6 bytes and the screen descriptor 7, so 13 is the least that the reads
  // below need.
  if (length <= 12) return Fail(g, kImageTruncated, "GIF too small for header");
  if (i64(length) > kImageMaxInput) return Fail(g, kImageLimit, "GIF file exceeds 1GB limit");
  u64 n = u64(length);
  g->version = d[4] == '7' ? 87 : 89;
  g->width = ImageLoadLe16(d + 6);
  g->height = ImageLoadLe16(d + 8);
  g->packed = d[10];
  g->background = d[11];
  g->aspect = d[12];
  if (g->width == 0 || g->height == 0) return Fail(g, kImageCorrupt, "LSD width/height cannot be 0");
  u64 pos = 13;
  if (g->packed & 0x80) {
    u64 table = TableBytes(g->packed);
    if (n - pos < table) return Fail(g, kImageTruncated, "GCT truncated");
    g->globalTable = BytesFromData(d + pos, static_cast<u32>(table));
    if (BytesSize(&g->globalTable) != table) return Fail(g, kImageNoMemory, "alloc failed for GCT");
    pos += table;
  }
  for (;;) {
    if (pos >= n) return Fail(g, kImageCorrupt, "GIF missing trailer (0x3B)");
    // Checked before each introducer, so the trailer needs a free place in the list too.
    if (g->blockCount >= kGifMaxBlocks) return Fail(g, kImageLimit, "too many blocks (> 65536)");
    u8 introducer = d[pos++];
    // The trailer is kept as an empty block, which lets GifSerialize write it like the rest. Bytes
    // after it are ignored and are not written back.
    if (introducer == 0x3B) {
      NByteArray none;
      BytesInit(&none);
      if (!Append(g, 0x3B, 0, &none)) return Fail(g, kImageNoMemory, "alloc failed");
      f->loaded = 1;
      return true;
    }
    if (introducer == 0x21) {
      if (!ReadExtension(g, d, n, &pos)) return false;
    } else if (introducer == 0x2C) {
      if (!ReadImage(g, d, n, &pos)) return false;
    } else {
      return Fail(g, kImageCorrupt, "unknown block introducer");
    }
  }
}

// Writes data as sub-blocks of at most 255 bytes and the terminator.
u8* PutSubBlocks(u8* o, const u8* data, u64 n) {
  while (n) {
    u32 k = n > 255 ? 255 : static_cast<u32>(n);
    *o++ = static_cast<u8>(k);
    memcpy(o, data, k);
    o += k;
    data += k;
    n -= k;
  }
  *o++ = 0;
  return o;
}

// Must match what PutSubBlocks writes: one length byte per started 255 and the terminator, so 600
// bytes take 600 + 3 + 1 = 604.
u64 SubBlockBytes(u64 n) { return n + (n + 254) / 255 + 1; }

// Length of the part that is stored without sub-block framing: 9 bytes, any local table and the
// minimum code size. It is capped at the payload size, so the remainder is never negative.
u64 ImageHead(const GifBlock& b) {
  u64 size = BytesSize(&b.data);
  if (size < 9) return size;
  u64 head = 9 + ((BytesData(&b.data)[8] & 0x80) ? TableBytes(BytesData(&b.data)[8]) : 0) + 1;
  return head < size ? head : size;
}

// Works in two passes, first summing the exact size and then writing without further bounds
// checks. A change to what one pass does for a block must be made in the other as well.
NByteArray GifSerialize(NImageFile* f) {
  NGifFile* g = Gif(f);
  if (!f->loaded || g->width == 0 || g->height == 0) return BytesEmpty();
  u64 total = 13 + BytesSize(&g->globalTable);
  for (i32 i = 0; i < g->blockCount; ++i) {
    const GifBlock& b = g->blocks[i];
    u64 size = BytesSize(&b.data);
    if (b.introducer == 0x3B) total += 1;
    else if (b.introducer == 0x21) total += 2 + SubBlockBytes(size);
    else total += 1 + ImageHead(b) + SubBlockBytes(size - ImageHead(b));
  }
  if (total > kGifMaxJoined) return BytesEmpty();
  NByteArray out = BytesSized(static_cast<u32>(total), false);
  if (BytesSize(&out) != total) return BytesEmpty();
  u8* o = BytesChars(&out);
  memcpy(o, g->version == 87 ? "GIF87a" : "GIF89a", 6);
  ImageStoreLe16(o + 6, g->width);
  ImageStoreLe16(o + 8, g->height);
  o[10] = g->packed;
  o[11] = g->background;
  o[12] = g->aspect;
  o += 13;
  if (BytesSize(&g->globalTable)) memcpy(o, BytesData(&g->globalTable), BytesSize(&g->globalTable));
  o += BytesSize(&g->globalTable);
  for (i32 i = 0; i < g->blockCount; ++i) {
    const GifBlock& b = g->blocks[i];
    const u8* data = BytesData(&b.data);
    u64 size = BytesSize(&b.data);
    *o++ = b.introducer;
    // A trailer matches neither branch and ends up as its introducer byte alone.
    if (b.introducer == 0x21) {
      *o++ = b.label;
      o = PutSubBlocks(o, data, size);
    } else if (b.introducer == 0x2C) {
      u64 head = ImageHead(b);
      memcpy(o, data, head);
      o = PutSubBlocks(o + head, data + head, size - head);
    }
  }
  return out;
}

// Block data goes under 100 + i and introducers under 100000 + i; with 65536 blocks the data ids
// end at 65635, so the two ranges stay apart. The bag is sized for two entries a block plus the
// fixed ones.
NPropBag* GifToPropBag(NImageFile* f) {
  NGifFile* g = Gif(f);
  NPropBag* bag = ImageNewPropBag(2 * g->blockCount + 16);
  if (!bag) return nullptr;
  PropBagSetU16(bag, 1, g->width);
  PropBagSetU16(bag, 2, g->height);
  PropBagSetU8(bag, 3, g->packed);
  PropBagSetU8(bag, 4, g->background);
  PropBagSetU8(bag, 5, g->aspect);
  PropBagSetU8(bag, 6, g->version);
  PropBagSetBytes(bag, 7, BytesCopy(&g->globalTable));
  PropBagSetU32(bag, 8, static_cast<u32>(g->blockCount));
  for (i32 i = 0; i < g->blockCount; ++i) {
    PropBagSetBytes(bag, 100 + u32(i), BytesCopy(&g->blocks[i].data));
    PropBagSetU8(bag, 100000 + u32(i), g->blocks[i].introducer);
  }
  return bag;
}

bool GifProbeBytes(const NImageFile*, const u8* d, i32 n) {
  return d && n >= 13 && (memcmp(d, "GIF87a", 6) == 0 || memcmp(d, "GIF89a", 6) == 0);
}
const char* GifFormatName(const NImageFile*) { return "GIF"; }
const char* GifMimeType(const NImageFile*) { return "image/gif"; }

void GifDestroy(NImageFile* f, u32 flags) {
  GifFileReset(Gif(f));
  ImageFileDestroyBase(f, flags);
}

// The entries are positional, so their order must follow the members of NImageFileOps.
const NImageFileOps kGifOps = {GifDestroy,    ImageFileLoad, ImageFileLoadFromFile, GifParse,
                               ImageFileLoadFromBuffer, ImageFileSaveToFile, GifSerialize, ImageFileProbe,
                               GifProbeBytes, GifFormatName, GifMimeType,          GifToPropBag};

// Turns a frame number, counted from 0 over image blocks alone, into an index in the block list;
// -1 when n is negative or too large.
i32 ImageBlockIndex(const NGifFile* g, i32 n) {
  for (i32 i = 0, seen = 0; n >= 0 && i < g->blockCount; ++i)
    if (g->blocks[i].introducer == 0x2C && seen++ == n) return i;
  return -1;
}

const GifBlock* ImageBlock(const NGifFile* g, i32 n) {
  i32 i = ImageBlockIndex(g, n);
  return i < 0 ? nullptr : &g->blocks[i];
}

// Index rows of an interlaced frame come in four passes; gives the picture row of index row r.
u32 InterlacedRow(u32 r, u32 h) {
  static const u32 kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    // Rows in this pass, rounded up. A height of 10 gives 2, 1, 2 and 5, so index row 4 is the
    // second row of the third pass and belongs at picture row 2 + 4 = 6.
    u32 rows = h > kStart[pass] ? (h - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    if (r < rows) return kStart[pass] + r * kStep[pass];
    r -= rows;
  }
  return 0;
}

}  // namespace

// The zeroed fields are what make the first GifFileReset harmless, as it walks blockCount entries
// and frees blocks.
void GifFileInit(NGifFile* g) {
  memset(g, 0, sizeof(*g));
  ImageFileInitBase(&g->base, &kGifOps);
  BytesInit(&g->globalTable);
}

// Each block's bytes are released before the array that holds them.
void GifFileReset(NGifFile* g) {
  for (i32 i = 0; i < g->blockCount; ++i) BytesRelease(&g->blocks[i].data);
  MemFreeSafe(g->blocks);
  BytesRelease(&g->globalTable);
  // Clears everything behind the base and leaves the base itself, with its operations table, in
  // place.
  memset(reinterpret_cast<u8*>(g) + sizeof(NImageFile), 0, sizeof(*g) - sizeof(NImageFile));
  g->base.loaded = 0;
  ImageFileClearError(&g->base);
}

// Reads the four 16-bit fields at the start of the descriptor; a null output pointer is skipped.
bool GifFileFrameRect(const NGifFile* g, i32 n, i32* left, i32* top, i32* width, i32* height) {
  const GifBlock* b = ImageBlock(g, n);
  if (!b || BytesSize(&b->data) < 9) return false;
  const u8* d = BytesData(&b->data);
  if (left) *left = ImageLoadLe16(d);
  if (top) *top = ImageLoadLe16(d + 2);
  if (width) *width = ImageLoadLe16(d + 4);
  if (height) *height = ImageLoadLe16(d + 6);
  return true;
}

// Searches backwards from the frame to the previous image block, so a control block belongs to the
// one image after it and the nearest wins. Other extensions in between are passed over. Returns
// false when there is none, and c may be null for a mere test.
bool GifFileFrameControl(const NGifFile* g, i32 n, GifControl* c) {
  i32 at = ImageBlockIndex(g, n);
  for (i32 i = at - 1; at >= 0 && i >= 0 && g->blocks[i].introducer != 0x2C; --i) {
    const GifBlock& b = g->blocks[i];
    if (b.introducer != 0x21 || b.label != 0xF9) continue;
    if (BytesSize(&b.data) < 4) return false;
    const u8* d = BytesData(&b.data);
    // The file counts hundredths of a second. The largest product that fits the 16-bit field is
    // 65530; from 65540 on, 65535 is stored.
    u32 delay = 10u * ImageLoadLe16(d + 1);
    if (c) {
      c->disposal = static_cast<u8>(d[0] >> 2 & 7);
      c->transparent = d[0] & 1;
      c->delayMs = static_cast<u16>(delay >= 65540 ? 65535 : delay);
      c->transparentIndex = d[3];
    }
    return true;
  }
  return false;
}

// Gives one palette index per pixel in stored row order, so an interlaced frame is still
// interlaced here. Any failure gives an empty array.
NByteArray GifFileFrameIndices(const NGifFile* g, i32 n) {
  const GifBlock* b = ImageBlock(g, n);
  if (!b) return BytesEmpty();
  const u8* d = BytesData(&b->data);
  u64 size = BytesSize(&b->data);
  if (size < 10) return BytesEmpty();
  u64 head = 9 + ((d[8] & 0x80) ? TableBytes(d[8]) : 0);
  if (size < head + 1) return BytesEmpty();
  u32 minCode = d[head];
  // At least one byte of LZW data must follow the code size.
  if (minCode < 2 || minCode > 8 || size < head + 2) return BytesEmpty();
  u64 pixels = u64(ImageLoadLe16(d + 4)) * ImageLoadLe16(d + 6);
  if (pixels == 0 || pixels > kImageMaxPixelsSmall) return BytesEmpty();
  NByteArray out = GifLzwDecode(d + head + 1, static_cast<i32>(size - head - 1), static_cast<i32>(minCode),
                                i64(pixels) + 4096);
  // Too few indices reject the frame as a whole; surplus ones are cut off.
  if (BytesSize(&out) < pixels) BytesRelease(&out);
  else BytesTruncate(&out, static_cast<u32>(pixels));
  return out;
}

// Produces the frame's own rectangle, not the full screen, so placing it and applying the disposal
// are left to the caller. The old contents of out are released first, and an early return
// therefore leaves no stale pixels.
void GifFileFrameToRgba(const NGifFile* g, NByteArray* out, i32 n) {
  BytesRelease(out);
  const GifBlock* b = ImageBlock(g, n);
  if (!g->base.loaded || !b || BytesSize(&b->data) < 9) return;
  const u8* d = BytesData(&b->data);
  u32 w = ImageLoadLe16(d + 4), h = ImageLoadLe16(d + 6);
  if (!ImagePixelsFit(w, h, kImageMaxPixelsSmall)) return;
  const u8* palette = nullptr;
  u32 colours = 0;
  if (d[8] & 0x80) {
    // A local table that is flagged but incomplete ends in no palette; the global table is not
    // used in its place.
    if (BytesSize(&b->data) >= 9 + TableBytes(d[8])) {
      palette = d + 9;
      colours = 1u << ((d[8] & 7) + 1);
    }
  } else if ((g->packed & 0x80) && BytesSize(&g->globalTable)) {
    palette = BytesData(&g->globalTable);
    colours = 1u << ((g->packed & 7) + 1);
  }
  if (!palette || colours == 0) return;
  NByteArray indices = GifFileFrameIndices(g, n);
  u64 pixels = u64(w) * h;
  if (BytesSize(&indices) < pixels) {
    BytesRelease(&indices);
    return;
  }
  GifControl control;
  // With -1 no palette entry matches, and all of them stay opaque.
  i32 transparent = GifFileFrameControl(g, n, &control) && control.transparent ? control.transparentIndex : -1;
  u32 rgba[256];
  for (u32 i = 0; i < 256; ++i) {
    // Indices beyond the colour table become opaque black. The transparent entry keeps its colour
    // and gets alpha 0. Copying bytes into the u32 keeps the order R, G, B, A on any machine.
    u8 px[4] = {0, 0, 0, 255};
    if (i < colours) memcpy(px, palette + 3 * i, 3);
    if (i32(i) == transparent) px[3] = 0;
    memcpy(&rgba[i], px, 4);
  }
  *out = BytesSized(static_cast<u32>(pixels * 4), false);
  if (BytesSize(out) != pixels * 4) return;
  const u8* idx = BytesData(&indices);
  bool interlaced = d[8] & 0x40;
  for (u32 r = 0; r < h; ++r) {
    // Row r of the stored data goes to picture row y, so deinterlacing happens during the copy.
    u32 y = interlaced ? InterlacedRow(r, h) : r;
    u8* o = BytesChars(out) + u64(y) * w * 4;
    const u8* s = idx + u64(r) * w;
    for (u32 x = 0; x < w; ++x) memcpy(o + 4 * u64(x), &rgba[s[x]], 4);
  }
  BytesRelease(&indices);
}
