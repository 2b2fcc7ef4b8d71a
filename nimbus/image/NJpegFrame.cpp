/*
 * Turns the stored segments of a parsed JPEG into what the decoders need, and their decoded planes
 * into RGBA. JpegReadFrame comes first: it zeroes the JpegFrame and fills in the components and
 * block grid from which the planes are sized. The segment readers fill quantisation and Huffman
 * tables, and JpegDequantIdct produces blocks of samples. The planes then go to a JpegRgbaWriter,
 * either whole through JpegFrameToRgba or band by band through JpegWriterBand, and
 * JpegFrameRelease frees them.
 */
#include "NJpegFrame.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "NImageBytes.h"
#include "NJpegColor.h"
#include "NJpegIdct.h"

const u8 kJpegZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                            41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                            30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

bool JpegReadFrame(const NJpegFile* jpeg, JpegFrame* frame) {
  // Zeroing before the checks keeps the plane and coefficient pointers null on failure, so
  // JpegFrameRelease can follow either result.
  memset(frame, 0, sizeof(*frame));
  if (!jpeg->base.loaded || jpeg->width == 0 || jpeg->height == 0 || jpeg->precision != 8) return false;
  if (u64(jpeg->width) * jpeg->height > kJpegMaxPixels) return false;
  const JpegSegment* sof = JpegFileFindSegment(jpeg, jpeg->frameMarker);
  if (!sof || jpeg->frameMarker == 0) return false;
  i32 count = jpeg->componentCount;
  if (BytesSize(&sof->payload) < 6 + 3 * u32(count)) return false;
  const u8* p = BytesData(&sof->payload) + 6;
  frame->count = count;
  frame->hmax = frame->vmax = 1;
  for (i32 i = 0; i < count; ++i, p += 3) {
    JpegComponent* c = &frame->components[i];
    c->id = p[0];
    // One byte holds both sampling factors: 0x21 gives h = 2 and v = 1.
    c->h = p[1] >> 4;
    c->v = p[1] & 15;
    c->quantIndex = p[2] & 15;
    if (c->h < 1 || c->h > 4 || c->v < 1 || c->v > 4 || c->quantIndex > 3) return false;
    if (c->h > frame->hmax) frame->hmax = c->h;
    if (c->v > frame->vmax) frame->vmax = c->v;
  }
  // Rounds up to whole MCUs: a width of 100 with hmax 2 gives (100 + 15) / 16 = 7, so a component
  // with h = 2 gets 14 blocks per row and one with h = 1 gets 7.
  frame->mcusAcross = (jpeg->width + 8u * frame->hmax - 1) / (8u * frame->hmax);
  frame->mcusDown = (jpeg->height + 8u * frame->vmax - 1) / (8u * frame->vmax);
  for (i32 i = 0; i < count; ++i) {
    JpegComponent* c = &frame->components[i];
    c->blocksPerRow = frame->mcusAcross * c->h;
    c->blocksPerColumn = frame->mcusDown * c->v;
  }
  return true;
}

bool JpegReadQuantSegment(const JpegSegment* s, JpegQuantTables* q) {
  const u8* p = BytesData(&s->payload);
  u32 n = BytesSize(&s->payload), pos = 0;
  while (pos < n) {
    u8 pqtq = p[pos++];
    u32 tq = pqtq & 15;
    if (tq > 3) return false;
    // A non-zero high nibble means two-byte values: 0x10 announces table 0 in 128 bytes.
    bool wide = pqtq > 15;
    u32 need = wide ? 128 : 64;
    if (n - pos < need) return false;
    for (int k = 0; k < 64; ++k) q->values[tq][k] = wide ? ImageLoadBe16(p + pos + 2 * k) : p[pos + k];
    q->defined[tq] = 1;
    pos += need;
  }
  return true;
}

bool JpegReadHuffSegment(const JpegSegment* s, JpegHuffSlots* slots) {
  const u8* p = BytesData(&s->payload);
  u32 n = BytesSize(&s->payload), pos = 0;
  if (n <= 16) return true;
  // Fewer than 17 bytes cannot hold a table's class byte and 16 counts, so such a remainder is
  // ignored.
  while (n - pos >= 17) {
    u8 classId = p[pos];
    u32 id = classId & 15, total = 0;
    const u8* counts = p + pos + 1;
    for (int i = 0; i < 16; ++i) total += counts[i];
    pos += 17;
    if (id > 3 || total > 256 || n - pos < total) return false;
    bool dc = (classId >> 4) == 0;
    JpegHuffTable* t = dc ? &slots->dc[id] : &slots->ac[id];
    JpegHuffTableBuild(t, static_cast<i32>(id), counts, 16, p + pos, total);
    (dc ? slots->dcPresent : slots->acPresent)[id] = 1;
    pos += total;
  }
  return true;
}

void JpegDequantIdct(const i16* zigzag, const i32* quant, u8* out, u32 stride, const u8* sampleLimit, JpegIdctFn idct) {
  // Products keep 16 bits: a table value of 32768 or more multiplies as a negative number.
  i16 natural[64];
  for (int k = 0; k < 64; ++k)
    natural[kJpegZigzag[k]] = static_cast<i16>(static_cast<u32>(zigzag[k] * static_cast<i16>(quant[k])));
  idct(natural, out, stride, sampleLimit);
}

bool JpegAllocPlane(JpegComponent* c, bool fill) { return JpegAllocBand(c, 8 * c->blocksPerColumn, fill); }

// Rows are whole blocks wide, so blocks that cross the image's right edge still fit. The old plane
// pointer is overwritten without being freed, so allocate once per component.
bool JpegAllocBand(JpegComponent* c, u32 rows, bool fill) {
  c->planeWidth = 8 * c->blocksPerRow;
  c->planeHeight = rows;
  u64 size = u64(c->planeWidth) * c->planeHeight;
  if (size == 0 || size > kJpegMaxBuffer) return false;
  c->plane = static_cast<u8*>(MemAlloc(size));
  if (!c->plane) return false;
  if (fill) memset(c->plane, 128, size);
  return true;
}

void JpegFrameRelease(JpegFrame* frame) {
  // Covers all four slots whatever count says, which needs a frame that JpegReadFrame has zeroed.
  for (JpegComponent& c : frame->components) {
    MemFree(c.plane);
    MemFree(c.coefficients);
    c.plane = nullptr;
    c.coefficients = nullptr;
  }
}

i32 JpegAdobeTransform(const NJpegFile* jpeg) {
  static const u8 kAdobe[5] = {'A', 'd', 'o', 'b', 'e'};
  i32 transform = -1;
  for (i32 i = 0; i < jpeg->segmentCount; ++i) {
    const JpegSegment* s = &jpeg->segments[i];
    // The transform is byte 11 of the payload, hence the minimum of 12.
    if (s->marker != 0xEE || BytesSize(&s->payload) < 12 || memcmp(BytesData(&s->payload), kAdobe, 5) != 0) continue;
    transform = BytesData(&s->payload)[11];
  }
  return transform;
}

// The planes must be allocated before this call, since their pointers are taken here. Only
// four-component frames consult the Adobe segment; the others pass -1.
bool JpegFrameWriterInit(const NJpegFile* jpeg, const JpegFrame* frame, JpegRgbaWriter* w) {
  JpegPlane planes[4];
  for (i32 i = 0; i < frame->count; ++i) {
    const JpegComponent* c = &frame->components[i];
    planes[i] = {c->plane, c->planeWidth, c->h, c->v, 0};
  }
  JpegColorModel model = JpegColorModelFor(frame->count, frame->count == 4 ? JpegAdobeTransform(jpeg) : -1);
  return JpegRgbaWriterInit(w, planes, frame->count, model, frame->hmax, frame->vmax, jpeg->width, jpeg->height);
}

void JpegWriterBand(JpegRgbaWriter* w, const JpegFrame* frame, u32 unitRow, u32 rowsPerUnit) {
  // firstRow tells which plane row the band starts at. In unit row 3, bands of 16 and 8 rows start
  // at 48 and 24, and with 16 rows per unit the output runs from row 48 up to, not including, 64.
  for (i32 i = 0; i < frame->count; ++i) w->planes[i].firstRow = unitRow * frame->components[i].planeHeight;
  JpegRgbaWriterRows(w, unitRow * rowsPerUnit, (unitRow + 1) * rowsPerUnit);
}

bool JpegFrameToRgba(const NJpegFile* jpeg, const JpegFrame* frame, NByteArray* out) {
  JpegRgbaWriter w;
  if (!JpegFrameWriterInit(jpeg, frame, &w)) return false;
  JpegRgbaWriterRows(&w, 0, jpeg->height);
  JpegRgbaWriterFinish(&w, out);
  return true;
}
