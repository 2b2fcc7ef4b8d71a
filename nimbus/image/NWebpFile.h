// NWebpFile: a WebP file (RIFF form "WEBP") holding a lossless VP8L bitstream, a lossy VP8 key frame
// with an optional ALPH alpha chunk, or an extended file (VP8X) that may be an animation, of which the
// first frame is decoded onto its canvas. The file's bytes are kept and decoded on request.
#pragma once
#include "NImageFile.h"

struct WebpFeatures {
  i32 kind;  // 0 unknown, 1 lossy ("VP8 "), 2 lossless ("VP8L"), 3 extended ("VP8X")
  i32 width, height;  // the canvas for kind 3
  bool alpha, animation, icc, exif, xmp;
};

struct WebpAnimInfo {
  i32 canvasWidth, canvasHeight;  // 0 without a VP8X chunk
  u32 background;                 // bits 0-7 blue, 8-15 green, 16-23 red, 24-31 alpha
  u16 loopCount;
  i32 frameCount;
};

struct WebpFrameInfo {
  i32 x, y;  // offsets on the canvas
  i32 width, height;
  i32 duration;
  bool blend;    // alpha-blend onto the canvas
  bool dispose;  // dispose to the background afterwards (not used: only the first frame is decoded)
  bool hasAlpha;
  i32 kind;  // 1 VP8, 2 VP8L, 0 none
  i32 bitstreamOffset, bitstreamSize;
  i32 alphaOffset, alphaSize;
};

struct NWebpFile {
  NImageFile base;
  WebpFeatures features;
  NByteArray bytes;  // the whole file, empty until a successful Parse
};

void WebpFileInit(NWebpFile* file);
void WebpFileReset(NWebpFile* file);
// width x height x 4 bytes, R, G, B, A, rows top to bottom. Sets no error text.
bool WebpFileDecodeToRgba(const NWebpFile* file, NByteArray* out, i32* width, i32* height);

bool WebpReadFeatures(const u8* data, i32 len, WebpFeatures* features);
// Fills up to `capacity` frame records (at most 65536); false without a usable ANIM chunk.
bool WebpReadAnimation(const u8* data, i32 len, WebpAnimInfo* anim, WebpFrameInfo* frames, i32 capacity);
// The first ANMF frame on the VP8X canvas (the animation path of WebpFileDecodeToRgba).
bool WebpDecodeFirstFrame(const u8* data, i32 len, NByteArray* out, i32* width, i32* height);
// One frame's bitstream (and alpha) at its own size.
bool WebpDecodeFrame(const u8* data, i32 len, const WebpFrameInfo* frame, NByteArray* out, i32* width, i32* height);
// An ALPH payload written into byte 3 of each of the width x height RGBA pixels.
bool WebpDecodeAlpha(const u8* alph, i32 size, i32 width, i32 height, u8* rgba);
