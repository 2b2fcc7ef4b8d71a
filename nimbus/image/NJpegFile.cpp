/*
 * Splits a JPEG byte stream into marker segments, keeps copies of them, and can write them back as
 * a stream or list them in a property bag. JpegFileInit must run first, since it installs
 * kJpegOps, the table holding the parse, serialize and destroy functions. JpegParse empties the
 * object and walks the markers: it appends each segment that carries a length, takes the size from
 * a frame header and attaches the entropy-coded bytes to a start of scan. A failed step goes
 * through Fail, which leaves the object empty with an error set. No samples are decoded here.
 */
#include "NJpegFile.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "NImageBytes.h"

namespace {

// AppendSegment doubles its capacity from 8, so it reaches exactly this limit (8 x 2^13) and does
// not pass it.
constexpr i32 kMaxSegments = 65536;
constexpr u32 kMaxSerialized = u32(1) << 30;

// The cast holds only while base stays the first member of NJpegFile.
NJpegFile* Jpeg(NImageFile* f) { return reinterpret_cast<NJpegFile*>(f); }

void FreeSegments(NJpegFile* jpeg) {
  for (i32 i = 0; i < jpeg->segmentCount; ++i) {
    BytesRelease(&jpeg->segments[i].payload);
    BytesRelease(&jpeg->segments[i].scanBytes);
  }
  MemFree(jpeg->segments);
  jpeg->segments = nullptr;
  jpeg->segmentCount = jpeg->segmentCapacity = 0;
}

// The reset comes first because JpegFileReset also clears the error. It frees the segment list, so
// a JpegSegment pointer taken earlier is dead once this returns.
bool Fail(NJpegFile* jpeg, i32 code, const char* text) {
  JpegFileReset(jpeg);
  ImageSetError(&jpeg->base, code, text);
  return false;
}

bool IsRestart(u8 m) { return m >= 0xD0 && m <= 0xD7; }

// Growing the list may move it, which makes segment pointers taken before the call stale.
bool AppendSegment(NJpegFile* jpeg, u8 marker, const u8* payload, u32 length) {
  if (jpeg->segmentCount >= kMaxSegments) return Fail(jpeg, kImageLimit, "too many segments (> 65536)");
  if (jpeg->segmentCount == jpeg->segmentCapacity) {
    i32 capacity = jpeg->segmentCapacity ? jpeg->segmentCapacity * 2 : 8;
    void* grown = MemRealloc(jpeg->segments, u64(capacity) * sizeof(JpegSegment));
    if (!grown) return Fail(jpeg, kImageNoMemory, "alloc failed");
    jpeg->segments = static_cast<JpegSegment*>(grown);
    jpeg->segmentCapacity = capacity;
  }
  JpegSegment* s = &jpeg->segments[jpeg->segmentCount];
  s->marker = marker;
  // MemRealloc leaves the new slot uninitialised, so both arrays are set up before the slot is
  // counted. From then on FreeSegments covers it, even when the payload copy below fails.
  BytesInit(&s->payload);
  BytesInit(&s->scanBytes);
  ++jpeg->segmentCount;
  if (length == 0) return true;
  s->payload = BytesFromData(payload, length);
  if (BytesSize(&s->payload) != length) return Fail(jpeg, kImageNoMemory, "alloc failed for segment data");
  return true;
}

// The per-component bytes are only checked for length here and stay in the stored payload for
// JpegReadFrame. Precision 12 is accepted, so such a file can be loaded and written back, although
// JpegReadFrame refuses to decode it.
bool ReadFrameHeader(NJpegFile* jpeg, u8 marker, const u8* p, u32 n) {
  if (jpeg->frameMarker != 0) return Fail(jpeg, kImageCorrupt, "duplicate SOF in stream");
  jpeg->frameMarker = marker;
  if (n < 6) return Fail(jpeg, kImageCorrupt, "SOF too short");
  u8 precision = p[0];
  u16 height = ImageLoadBe16(p + 1), width = ImageLoadBe16(p + 3);
  u8 count = p[5];
  if (precision != 8 && precision != 12) return Fail(jpeg, kImageLimit, "SOF precision must be 8 or 12");
  if (width == 0 || height == 0) return Fail(jpeg, kImageCorrupt, "SOF width/height cannot be 0");
  if (count != 1 && count != 3 && count != 4) return Fail(jpeg, kImageLimit, "SOF numComponents must be 1/3/4");
  if (n < 6 + 3 * u32(count)) return Fail(jpeg, kImageCorrupt, "SOF data truncated (need 6 + 3*nc byte)");
  jpeg->width = width;
  jpeg->height = height;
  jpeg->componentCount = count;
  jpeg->precision = precision;
  return true;
}

// The entropy-coded bytes run to the first 0xFF that is neither stuffing nor a restart marker; a 0xFF
// that ends the data still belongs to them.
u32 ScanEnd(const u8* d, u32 from, u32 n) {
  // For 12 FF 00 34 FF D9 the search stops at index 1, steps over the stuffed pair to 3, stops at
  // 4 and returns 4. In a run of 0xFF bytes the first one is returned, and JpegParse skips the
  // rest as fill.
  u32 i = from;
  while (i < n) {
    const u8* ff = static_cast<const u8*>(memchr(d + i, 0xFF, n - i));
    if (!ff) return n;
    i = static_cast<u32>(ff - d);
    if (i + 1 >= n) return n;
    u8 next = d[i + 1];
    if (next != 0x00 && !IsRestart(next)) return i;
    i += 2;
  }
  return n;
}

// Works on the last segment, so the start of scan must have been appended just before. The first
// scan's bytes also go to scanData.
bool ReadScan(NJpegFile* jpeg, const u8* d, u32 from, u32* to, u32 n, bool first) {
  u32 end = ScanEnd(d, from, n);
  *to = end;
  JpegSegment* s = &jpeg->segments[jpeg->segmentCount - 1];
  if (end == from) return true;
  s->scanBytes = BytesFromData(d + from, end - from);
  if (BytesSize(&s->scanBytes) != end - from) return Fail(jpeg, kImageNoMemory, "alloc failed for scan data");
  if (first) BytesAssign(&jpeg->scanData, &s->scanBytes);
  return true;
}

bool Loaded(NJpegFile* jpeg) {
  jpeg->base.loaded = 1;
  return true;
}

// Where stray bytes that began with a stuffed zero end: the 0xFF (after any fill bytes) of the next marker,
// or n. Other stuffed zeros and bytes without a 0xFF are passed over, as the reference decoder does
// between segments (with a warning of extraneous bytes).
u32 StrayEnd(const u8* d, u32 pos, u32 n) {
  while (pos < n) {
    const u8* ff = static_cast<const u8*>(memchr(d + pos, 0xFF, n - pos));
    if (!ff) return n;
    pos = static_cast<u32>(ff - d);
    // Fill bytes are looked through but not consumed: for FF FF E1 the position of the first 0xFF
    // is returned, because JpegParse expects to stand on one.
    u32 next = pos + 1;
    while (next < n && d[next] == 0xFF) ++next;
    if (next >= n || d[next] != 0x00) return pos;
    pos = next + 1;
  }
  return n;
}

bool JpegParse(NImageFile* f, const u8* d, i32 length) {
  NJpegFile* jpeg = Jpeg(f);
  JpegFileReset(jpeg);
  if (!d || length <= 3) return Fail(jpeg, kImageTruncated, "JPEG too small");
  if (i64(length) > kImageMaxInput) return Fail(jpeg, kImageLimit, "JPEG file exceeds 1GB limit");
  if (d[0] != 0xFF || d[1] != 0xD8) return Fail(jpeg, kImageSignature, "not a JPEG (missing SOI 0xFFD8)");
  u32 n = static_cast<u32>(length), pos = 2;
  bool scanRead = false, afterScan = false;
  // pos never exceeds n in this loop, so the unsigned n - pos cannot wrap.
  while (pos < n) {
    if (d[pos] != 0xFF) return Fail(jpeg, kImageCorrupt, "expected 0xFF marker prefix");
    while (pos < n && d[pos] == 0xFF) ++pos;
    if (pos >= n) return scanRead ? Loaded(jpeg) : Fail(jpeg, kImageCorrupt, "marker truncated");
    u8 marker = d[pos++];
    // A restart marker has no length and is not stored. afterScan stays set, so a stuffed zero
    // behind it is still refused.
    if (IsRestart(marker)) continue;
    // 0xFF00 is a stuffed byte, never a marker. Right behind a scan it belongs to that scan's entropy-coded
    // data, after fill bytes its end did not take: read as a segment it would be written back without
    // them and read as scan data, so it is refused. Between segments it is stray data that encoders have
    // left in headers, skipped with what follows it up to the next marker.
    if (marker == 0x00) {
      if (afterScan) return Fail(jpeg, kImageCorrupt, "stuffed zero (0xFF00) where a marker belongs");
      pos = StrayEnd(d, pos, n);
      if (pos >= n) return scanRead ? Loaded(jpeg) : Fail(jpeg, kImageCorrupt, "marker truncated");
      continue;
    }
    afterScan = false;
    if (marker == 0xD8) return Fail(jpeg, kImageCorrupt, "duplicate SOI in stream");
    if (marker == 0xD9) return Loaded(jpeg);
    if (n - pos < 2) return Fail(jpeg, kImageCorrupt, "marker length truncated");
    u32 segLength = ImageLoadBe16(d + pos);
    if (segLength < 2) return Fail(jpeg, kImageCorrupt, "marker length < 2");
    // The length counts its own two bytes, so 16 means 14 bytes of payload. The two checks above
    // keep both subtractions from wrapping.
    if (n - pos - 2 < segLength - 2) return Fail(jpeg, kImageCorrupt, "marker data truncated");
    const u8* payload = d + pos + 2;
    u32 payloadLength = segLength - 2;
    if (!AppendSegment(jpeg, marker, payload, payloadLength)) return false;
    pos += segLength;
    // Other frame types are stored as plain segments; with no header of these three kinds the
    // width stays 0 and JpegReadFrame refuses the file.
    if (marker >= 0xC0 && marker <= 0xC2 && !ReadFrameHeader(jpeg, marker, payload, payloadLength)) return false;
    if (marker == 0xDA) {
      if (!ReadScan(jpeg, d, pos, &pos, n, !scanRead)) return false;
      scanRead = afterScan = true;
    }
  }
  // Input that runs out without an end marker still counts as loaded if it gave at least one
  // segment.
  if (scanRead || jpeg->segmentCount > 0) return Loaded(jpeg);
  return Fail(jpeg, kImageCorrupt, "no segments parsed");
}

// The array's size serves as capacity and *used is the real length, so the caller has to truncate
// at the end. Growth doubles, or goes straight to the needed size: at size 100 with 90 used,
// adding 200 bytes resizes to 290.
bool AppendBytes(NByteArray* out, u32* used, const void* p, u32 n) {
  if (n == 0) return true;
  if (u64(*used) + n > kMaxSerialized) return false;
  if (*used + n > BytesSize(out)) {
    u64 want = u64(BytesSize(out)) * 2;
    if (want < *used + n) want = u64(*used) + n;
    if (want > kMaxSerialized) want = kMaxSerialized;
    if (!BytesResize(out, static_cast<u32>(want))) return false;
  }
  memcpy(BytesChars(out) + *used, p, n);
  *used += n;
  return true;
}

// Rebuilds the stream with new length fields and one 0xFF per marker, so fill bytes, stray bytes
// and restart markers between segments are not reproduced. The result is empty when nothing is
// loaded, when there are no segments or on failure.
NByteArray JpegSerialize(NImageFile* f) {
  NJpegFile* jpeg = Jpeg(f);
  NByteArray out = BytesEmpty();
  if (!jpeg->base.loaded || jpeg->segmentCount == 0) return out;
  u32 used = 0;
  static const u8 kSoi[2] = {0xFF, 0xD8}, kEoi[2] = {0xFF, 0xD9};
  bool ok = AppendBytes(&out, &used, kSoi, 2);
  bool firstScan = true;
  for (i32 i = 0; ok && i < jpeg->segmentCount; ++i) {
    const JpegSegment* s = &jpeg->segments[i];
    u32 size = BytesSize(&s->payload);
    // The 16-bit length field includes itself, so 65535 - 2 is the largest payload.
    if (size > 65533) ok = false;
    u8 head[4] = {0xFF, s->marker, static_cast<u8>((size + 2) >> 8), static_cast<u8>(size + 2)};
    ok = ok && AppendBytes(&out, &used, head, 4) && AppendBytes(&out, &used, BytesData(&s->payload), size);
    if (ok && s->marker == 0xDA) {
      const NByteArray* scan = firstScan && BytesSize(&s->scanBytes) == 0 ? &jpeg->scanData : &s->scanBytes;
      ok = AppendBytes(&out, &used, BytesData(scan), BytesSize(scan));
      firstScan = false;
    }
  }
  ok = ok && AppendBytes(&out, &used, kEoi, 2);
  if (!ok) {
    BytesRelease(&out);
    return BytesEmpty();
  }
  BytesTruncate(&out, used);
  return out;
}

bool JpegProbeBytes(const NImageFile*, const u8* d, i32 n) { return d && n >= 4 && d[0] == 0xFF && d[1] == 0xD8; }
const char* JpegFormatName(const NImageFile*) { return "JPEG"; }
const char* JpegMimeType(const NImageFile*) { return "image/jpeg"; }

// Tags 100 + i and 200 + i meet from the 101st segment on; the payload, written second, is the one kept.
NPropBag* JpegToPropBag(NImageFile* f) {
  const NJpegFile* jpeg = Jpeg(f);
  NPropBag* bag = ImageNewPropBag(2 * jpeg->segmentCount + 16);
  if (!bag) return nullptr;
  PropBagSetU16(bag, 1, jpeg->width);
  PropBagSetU16(bag, 2, jpeg->height);
  PropBagSetU8(bag, 3, jpeg->precision);
  PropBagSetU8(bag, 4, jpeg->componentCount);
  PropBagSetU8(bag, 5, jpeg->frameMarker);
  PropBagSetU32(bag, 6, static_cast<u32>(jpeg->segmentCount));
  PropBagSetBytes(bag, 7, BytesCopy(&jpeg->scanData));
  for (i32 i = 0; i < jpeg->segmentCount; ++i) {
    PropBagSetBytes(bag, 100 + static_cast<u32>(i), BytesCopy(&jpeg->segments[i].payload));
    PropBagSetU8(bag, 200 + static_cast<u32>(i), jpeg->segments[i].marker);
  }
  return bag;
}

void JpegDestroy(NImageFile* f, u32 flags) {
  NJpegFile* jpeg = Jpeg(f);
  FreeSegments(jpeg);
  BytesRelease(&jpeg->scanData);
  ImageFileDestroyBase(f, flags);
}

// Entries are matched by position, so their order must follow the members of NImageFileOps.
const NImageFileOps kJpegOps = {JpegDestroy,   ImageFileLoad,  ImageFileLoadFromFile, JpegParse,
                                ImageFileLoadFromBuffer, ImageFileSaveToFile, JpegSerialize, ImageFileProbe,
                                JpegProbeBytes, JpegFormatName, JpegMimeType,         JpegToPropBag};

}  // namespace

// Meant for raw memory: old contents are overwritten, not released, so calling it on a loaded
// object would leak its segments.
void JpegFileInit(NJpegFile* jpeg) {
  memset(jpeg, 0, sizeof(*jpeg));
  ImageFileInitBase(&jpeg->base, &kJpegOps);
  BytesInit(&jpeg->scanData);
}

void JpegFileReset(NJpegFile* jpeg) {
  jpeg->width = jpeg->height = 0;
  jpeg->precision = jpeg->componentCount = jpeg->frameMarker = 0;
  FreeSegments(jpeg);
  BytesRelease(&jpeg->scanData);
  jpeg->base.loaded = 0;
  ImageFileClearError(&jpeg->base);
}

// The pointer goes into the segment list and dies with the next parse or reset.
const JpegSegment* JpegFileFindSegment(const NJpegFile* jpeg, u8 marker) {
  for (i32 i = 0; i < jpeg->segmentCount; ++i)
    if (jpeg->segments[i].marker == marker) return &jpeg->segments[i];
  return nullptr;
}
