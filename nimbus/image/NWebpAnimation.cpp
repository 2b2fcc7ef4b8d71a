// Animated WebP: the ANIM and ANMF chunks, one frame's decode, and the first frame placed on the canvas.
#include <string.h>

#include "NImageBytes.h"
#include "NImageLimits.h"
#include "NVp8.h"
#include "NVp8l.h"
#include "NWebpFile.h"
#include "NWebpRiff.h"

namespace {

constexpr i64 kMaxInput = i64(1) << 30;

// Little-endian: bytes 1F 03 00 give 799, which ReadCanvas turns into a width of 800.
u32 Load24(const u8* p) { return p[0] | p[1] << 8 | u32(p[2]) << 16; }

// Without a usable VP8X chunk the canvas stays 0 by 0, which WebpDecodeFirstFrame refuses.
void ReadCanvas(const u8* d, i32 len, WebpAnimInfo* anim) {
  RiffChunk c;
  if (RiffFindChunk(d, len, "VP8X", &c) && c.size >= 10) {
    anim->canvasWidth = static_cast<i32>(Load24(d + c.payloadOffset + 4)) + 1;
    anim->canvasHeight = static_cast<i32>(Load24(d + c.payloadOffset + 7)) + 1;
  }
}

// The sub-chunks of one ANMF payload: the bitstream and its alpha.
void ReadFrameChunks(const u8* d, i32 len, const RiffChunk& anmf, WebpFrameInfo* f) {
  i64 end = i64(anmf.payloadOffset) + anmf.size;
  // The sub-chunks start after the 16-byte frame header.
  i64 at = anmf.payloadOffset + 16;
  RiffChunk c;
  // Each sub-chunk must end inside this ANMF payload, or data of the next frame could be taken for
  // this one. When a kind repeats, the last one wins.
  while (at + 8 <= end && RiffChunkAt(d, len, static_cast<i32>(at), &c) && i64(c.payloadOffset) + c.size <= end) {
    if (memcmp(c.fourcc, "ALPH", 4) == 0) {
      f->alphaOffset = c.payloadOffset;
      f->alphaSize = static_cast<i32>(c.size);
      f->hasAlpha = true;
    } else if (memcmp(c.fourcc, "VP8L", 4) == 0 || memcmp(c.fourcc, "VP8 ", 4) == 0) {
      f->kind = c.fourcc[3] == 'L' ? 2 : 1;
      f->bitstreamOffset = c.payloadOffset;
      f->bitstreamSize = static_cast<i32>(c.size);
    }
    // An offset that does not advance would loop forever.
    if (c.nextOffset <= at) break;
    at = c.nextOffset;
  }
}

// Reads 16 header bytes unchecked; WebpReadAnimation calls it only for payloads at least that
// long.
void ReadFrame(const u8* d, i32 len, const RiffChunk& anmf, WebpFrameInfo* f) {
  memset(f, 0, sizeof(*f));
  const u8* p = d + anmf.payloadOffset;
  // Positions are stored halved: a stored 5 means pixel 10.
  f->x = static_cast<i32>(Load24(p)) * 2;
  f->y = static_cast<i32>(Load24(p + 3)) * 2;
  f->width = static_cast<i32>(Load24(p + 6)) + 1;
  f->height = static_cast<i32>(Load24(p + 9)) + 1;
  f->duration = static_cast<i32>(Load24(p + 12));
  // The bit is inverted: set means overwrite, clear means blend.
  f->blend = (p[15] & 2) == 0;
  f->dispose = (p[15] & 1) != 0;
  // 24 is the frame header plus one 8-byte chunk header. A shorter frame keeps bitstreamSize 0,
  // and WebpDecodeFrame then refuses it.
  if (anmf.size >= 24) ReadFrameChunks(d, len, anmf, f);
}

inline u8 BlendChannel(u32 v, u32 canvas, u32 a, u32 source, u32 w) {
  return static_cast<u8>((v * canvas + a * 255 * source + w / 2) / w);
}

// Source-over with straight alpha: a = 255 replaces the pixel, a = 0 leaves it.
void BlendPixel(const u8* s, u8* c) {
  u32 a = s[3];
  if (a == 255) {
    memcpy(c, s, 3);
    c[3] = 255;
    return;
  }
  if (a == 0) return;
  // `v` and `w` are the canvas share and the total alpha, both scaled by 255. With a = 128 over an
  // opaque canvas, v = 32385 and w = 65025, so 200 over 100 gives 150. `w` cannot be 0 here
  // because a is not.
  u32 v = c[3] * (255 - a), w = a * 255 + v;
  for (i32 k = 0; k < 3; ++k) c[k] = BlendChannel(v, c[k], a, s[k], w);
  c[3] = static_cast<u8>((w + 127) / 255);
}

bool Compose(const WebpAnimInfo& anim, const WebpFrameInfo& f, const NByteArray& px, i32 fw, i32 fh, NByteArray* out) {
  i32 cw = anim.canvasWidth, ch = anim.canvasHeight;
  // The row writes below rely on this check: the decoded frame must lie wholly on the canvas. The
  // sums are 64-bit so that they cannot wrap.
  if (i64(cw) < i64(f.x) + fw || i64(ch) < i64(f.y) + fh) return false;
  u64 n = u64(cw) * u64(ch);
  NByteArray canvas = BytesSized(static_cast<u32>(n * 4), false);
  // A failed allocation shows up as a size mismatch.
  if (BytesSize(&canvas) != n * 4) return false;
  u8* c = BytesChars(&canvas);
  // The colour is packed with alpha on top and blue lowest: 0xFF102030 becomes the bytes 10 20 30
  // FF.
  const u8 bg[4] = {static_cast<u8>(anim.background >> 16), static_cast<u8>(anim.background >> 8),
                    static_cast<u8>(anim.background), static_cast<u8>(anim.background >> 24)};
  for (u64 i = 0; i < n; ++i) memcpy(c + i * 4, bg, 4);
  const u8* s = BytesData(&px);
  for (i32 y = 0; y < fh; ++y) {
    u8* row = c + (u64(f.y + y) * cw + f.x) * 4;
    const u8* src = s + u64(y) * fw * 4;
    if (!f.blend) {
      memcpy(row, src, u64(fw) * 4);
      continue;
    }
    for (i32 x = 0; x < fw; ++x) BlendPixel(src + x * 4, row + x * 4);
  }
  // `out` is given up only once the canvas is complete, so a failed compose leaves it as it was.
  BytesRelease(out);
  *out = canvas;
  return true;
}

}  // namespace

// Frames past `capacity` are counted but not stored, so passing null `frames` yields just the
// count. The result is false without an ANIM chunk, even if frames were found.
bool WebpReadAnimation(const u8* d, i32 len, WebpAnimInfo* anim, WebpFrameInfo* frames, i32 capacity) {
  if (!anim || !IsWebp(d, len) || !RiffReadHeader(d, len, nullptr) || len < 20) return false;
  memset(anim, 0, sizeof(*anim));
  if (!frames || capacity < 0) capacity = 0;
  if (capacity > 65536) capacity = 65536;
  ReadCanvas(d, len, anim);
  bool sawAnim = false;
  i64 at = 12;
  RiffChunk c;
  while (at + 8 <= len && RiffChunkAt(d, len, static_cast<i32>(at), &c)) {
    if (memcmp(c.fourcc, "ANIM", 4) == 0 && c.size >= 6) {
      anim->background = ImageLoadLe32(d + c.payloadOffset);
      anim->loopCount = ImageLoadLe16(d + c.payloadOffset + 4);
      sawAnim = true;
    } else if (memcmp(c.fourcc, "ANMF", 4) == 0 && c.size >= 16) {
      if (anim->frameCount < capacity) ReadFrame(d, len, c, &frames[anim->frameCount]);
      ++anim->frameCount;
    }
    if (c.nextOffset <= at) break;
    at = c.nextOffset;
  }
  return sawAnim;
}

bool WebpDecodeFrame(const u8* d, i32 len, const WebpFrameInfo* f, NByteArray* out, i32* width, i32* height) {
  if (!d || !f || !out || len < 12 || i64(len) > kMaxInput) return false;
  if (f->bitstreamSize <= 0 || f->bitstreamOffset < 0 || i64(f->bitstreamOffset) + f->bitstreamSize > len) return false;
  const u8* bits = d + f->bitstreamOffset;
  // A lossless bitstream carries its own alpha, so an ALPH chunk beside it is ignored.
  if (f->kind == 2) return Vp8lDecode(bits, f->bitstreamSize, out, width, height);
  if (f->kind != 1) return false;
  i32 w = 0, h = 0;
  if (!Vp8Decode(bits, f->bitstreamSize, out, &w, &h)) return false;
  if (f->hasAlpha) {
    // A frame whose alpha cannot be read fails as a whole, and its colour pixels are released.
    bool inside = f->alphaSize > 0 && f->alphaOffset >= 0 && i64(f->alphaOffset) + f->alphaSize <= len;
    if (!inside || !WebpDecodeAlpha(d + f->alphaOffset, f->alphaSize, w, h, BytesChars(out))) {
      BytesRelease(out);
      return false;
    }
  }
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

// The first frame on the canvas: as decoded when it covers the canvas unblended, else composed over
// the background colour.
bool WebpDecodeFirstFrame(const u8* d, i32 len, NByteArray* out, i32* width, i32* height) {
  WebpAnimInfo anim;
  WebpFrameInfo f;
  // `f` is filled only when a frame was found, so the count must be checked before it is used.
  if (!WebpReadAnimation(d, len, &anim, &f, 1) || anim.frameCount < 1) return false;
  NByteArray px;
  BytesInit(&px);
  i32 fw = 0, fh = 0;
  if (!WebpDecodeFrame(d, len, &f, &px, &fw, &fh)) return false;
  i32 cw = anim.canvasWidth, ch = anim.canvasHeight;
  // At most 2^28 pixels and 1 GiB of RGBA (the fuzz build lowers the pixel limit).
  bool ok = cw > 0 && ch > 0 && ImagePixelsFit(u64(cw), u64(ch), kImageMaxPixels);
  // The decoded size decides here, not the size in the frame header. A blended frame takes the
  // other path even at full size, since its transparent pixels must show the background.
  if (ok && !f.blend && f.x == 0 && f.y == 0 && fw == cw && fh == ch) {
    BytesRelease(out);
    *out = BytesMove(&px);
  } else {
    ok = ok && Compose(anim, f, px, fw, fh, out);
  }
  BytesRelease(&px);
  // Unlike in WebpDecodeFrame, `width` and `height` must not be null here.
  if (ok) {
    *width = cw;
    *height = ch;
  }
  return ok;
}
