// NGifFile: a GIF87a or GIF89a file split into its screen descriptor, global colour table and blocks, so
// that it can be written back; any one image block decodes to RGBA with its palette, interlacing and
// transparency. Animation is not played.
#pragma once
#include "NImageFile.h"

struct GifBlock {
  u8 introducer;  // 0x2C image, 0x21 extension, 0x3B trailer
  u8 label;       // extensions only
  // image: the 9 descriptor bytes, the local table, the minimum code size byte, then the sub-block
  // payloads joined; extension: the payloads joined; trailer: empty.
  NByteArray data;
};

struct GifControl {
  u8 disposal;
  u8 transparent;  // flag
  u16 delayMs;
  u8 transparentIndex;
};

struct NGifFile {
  NImageFile base;
  u16 width;
  u16 height;
  u8 packed;
  u8 background;
  u8 aspect;
  u8 version;  // 87 or 89
  NByteArray globalTable;
  GifBlock* blocks;
  i32 blockCount;
  i32 blockCapacity;
};

constexpr i32 kGifMaxBlocks = 65536;

void GifFileInit(NGifFile* gif);
void GifFileReset(NGifFile* gif);
// Frame n counts image blocks only, from 0.
bool GifFileFrameRect(const NGifFile* gif, i32 n, i32* left, i32* top, i32* width, i32* height);
bool GifFileFrameControl(const NGifFile* gif, i32 n, GifControl* control);
NByteArray GifFileFrameIndices(const NGifFile* gif, i32 n);
// The frame at its own size (not the screen's), width x height x 4 bytes; empty on failure.
void GifFileFrameToRgba(const NGifFile* gif, NByteArray* out, i32 n);
