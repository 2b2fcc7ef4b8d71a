/*
 * Walks the TIFF directories breadth first and remembers the longest byte range that starts like a
 * JPEG. PreviewSearch carries the whole state: directories wait in queue, Examine offers each
 * one's candidates to Consider, and the winner is copied once the walk ends.
 */
#include "NExifPreview.h"

#include "NTiffIfd.h"
#include "NImageFile.h"

namespace {

// Bounds both the queue and the directories read; offsets beyond it are dropped.
constexpr i32 kPreviewMaxIfds = 64;

struct PreviewSearch {
  const u8* d;
  u64 n;
  u8 be;
  u32 queue[kPreviewMaxIfds];
  i32 queued;
  u32 read[kPreviewMaxIfds];
  i32 readCount;
  TiffEntry entries[256];
  u64 bestOffset, bestLength;
};

void Queue(PreviewSearch* s, u32 offset) {
  if (s->queued < kPreviewMaxIfds) s->queue[s->queued++] = offset;
}

bool WasRead(const PreviewSearch* s, u32 offset) {
  for (i32 i = 0; i < s->readCount; ++i)
    if (s->read[i] == offset) return true;
  return false;
}

// The sum cannot wrap, as both values come from 32-bit fields. On equal lengths the first
// candidate found stays.
void Consider(PreviewSearch* s, u64 offset, u64 length) {
  if (length <= 1 || offset + length > s->n || length <= s->bestLength) return;
  if (s->d[offset] != 0xFF || s->d[offset + 1] != 0xD8) return;
  s->bestOffset = offset;
  s->bestLength = length;
}

u32 Inline(const PreviewSearch* s, i32 count, u16 tag, bool* found) {
  TiffEntry e;
  u32 v = 0;
  *found = TiffFindEntry(s->entries, count, tag, &e) && TiffEntryValue(&e, s->be, &v);
  return v;
}

// Tries the offset and length pair (513, 514), then a JPEG-compressed image (259 is 6 or 7) by its
// strip offset and size. Exactly one strip is required, since several need not be adjacent.
void Examine(PreviewSearch* s, i32 count) {
  bool a = false, b = false;
  u32 offset = Inline(s, count, 513, &a), length = Inline(s, count, 514, &b);
  if (a && b) Consider(s, offset, length);
  u32 compression = Inline(s, count, 259, &a);
  TiffEntry so, sc;
  if (a && (compression == 6 || compression == 7) && TiffFindEntry(s->entries, count, 273, &so) &&
      TiffFindEntry(s->entries, count, 279, &sc) && so.count == 1 && sc.count == 1 &&
      TiffEntryValue(&so, s->be, &offset) && TiffEntryValue(&sc, s->be, &length))
    Consider(s, offset, length);
}

void QueueSubIfds(PreviewSearch* s, i32 count) {
  TiffEntry e;
  if (!TiffFindEntry(s->entries, count, 330, &e) || e.count < 1 || e.count > 64) return;
  if (e.count == 1) {
    u32 v = 0;
    if (TiffEntryValue(&e, s->be, &v) && v) Queue(s, v);
    return;
  }
  // With more than one entry, the value is the offset of an array instead of a directory.
  if (u64(e.value) + 4 * u64(e.count) > s->n) return;
  for (u32 i = 0; i < e.count; ++i) {
    u32 v = TiffLoad32(s->d + e.value + 4 * u64(i), s->be);
    if (v) Queue(s, v);
  }
}

}  // namespace

bool ExtractEmbeddedJpeg(const u8* d, i32 n, NByteArray* out) {
  if (!d || !out || n < 8 || i64(n) > kImageMaxInput) return false;
  // The same acceptance as reading the block with NExifReader (header and a readable first directory),
  // without copying a file that may be very large.
  PreviewSearch s{};
  u32 first = 0;
  if (!TiffReadHeader(d, n, &s.be, &first) || TiffReadIfd(d, n, first, s.be, s.entries, 256, nullptr) <= 0)
    return false;
  s.d = d;
  s.n = u64(n);
  Queue(&s, first);
  for (i32 at = 0; at < s.queued && s.readCount < kPreviewMaxIfds; ++at) {
    u32 offset = s.queue[at];
    // Skipping offsets already read is what ends a chain that points back to itself.
    if (offset == 0 || u64(offset) + 2 > s.n || WasRead(&s, offset)) continue;
    // Recorded before reading, so an unreadable directory is not tried twice.
    s.read[s.readCount++] = offset;
    u32 next = 0;
    i32 count = TiffReadIfd(d, n, offset, s.be, s.entries, 256, &next);
    if (count <= 0) continue;
    Examine(&s, count);
    if (next) Queue(&s, next);
    QueueSubIfds(&s, count);
  }
  if (s.bestLength == 0) return false;
  // Released only now, so finding no preview leaves out unchanged.
  BytesRelease(out);
  *out = BytesFromData(d + s.bestOffset, static_cast<u32>(s.bestLength));
  return BytesSize(out) == s.bestLength;
}
