// The font reader on any bytes: the table directory, the chosen character map, metrics, outlines,
// colour glyph tables and bitmaps, and rasterisation of every glyph the input reaches. The same bytes are also read as a bare character
// map of each format and as the data of one glyph, so those readers see inputs that no directory
// would point at, and as each colour glyph table. Seeds: the x/image test fonts.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "NClasses/NMemory.h"
#include "NClasses/NRuntime.h"
#include "text/NColorGlyph.h"
#include "text/NFontFace.h"

namespace {

void Exercise(const NFontFace& f, const uint8_t* data, size_t size) {
  static const u32 kCodepoints[] = {0, 0x20, 0x41, 0x61, 0xC4, 0x3A9, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  u32 upem = f.GetUnitsPerEm();
  float scale = upem ? 24.0f / upem : 0.02f;
  for (u32 c : kCodepoints) {
    i32 a, b;
    f.GetHorizontalMetrics(c, &a, &b);
    f.FindGlyphIndex(c);
  }
  for (size_t i = 0; i + 3 < size && i < 64; i += 4) f.FindGlyphIndex(u32(data[i]) << 24 >> 11 | data[i + 1] << 8 | data[i + 2]);
  u32 glyphs = f.glyphCount > 0 ? u32(f.glyphCount) : 0;
  for (u32 g = 0; g < glyphs && g < 64; ++g) {
    NFontVertex* v = nullptr;
    i32 n = f.GetGlyphOutline(g, &v, 0);
    if (n < 0 || (n > 0) != (v != nullptr)) __builtin_trap();
    MemFree(v);
    i32 w, h, x, y;
    u8* bmp = f.RasterizeGlyph(scale, scale * 0.75f, g, &w, &h, &x, &y);
    if (bmp && (w < 1 || h < 1 || w > 4096 || h > 4096)) __builtin_trap();
    MemFree(bmp);
    i32 len, size, a, b, c, d;
    const u8* png = f.GetCbdtGlyph(g, 40, &len, &size, &a, &b, &c, &d);
    if (png && (len <= 0 || png < f.data || png + len > f.data + f.dataSize)) __builtin_trap();
    if (png) MemFree(DecodeColorGlyphPng(png, len, 0.5f, &a, &b));
    png = f.GetSbixGlyph(g, 40, &len, &size, &a, &b);
    if (png && (len < 0 || png < f.data || png + len > f.data + f.dataSize)) __builtin_trap();
    if (png) MemFree(DecodeColorGlyphPng(png, len, 0.5f, &a, &b));
    bool fg;
    MemFree(RasterizeColorLayers(&f, g, scale, &a, &b, &c, &d, &fg));
    u16 layers[4], palette[4];
    f.GetColrLayers(g, layers, palette, 4);
    u8 bgra[4];
    f.GetCpalColor(g, bgra);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (RuntimeInitMainThread(), true);
  (void)started;
  if (size > (1u << 20)) return 0;
  NFontFace face;
  if (FontFaceInit(&face, data, i32(size))) Exercise(face, data, size);
  if (size < 2) return 0;
  // Offset 0 means "absent", so the tables start one byte in; each buffer ends where the input ends,
  // so a read past the table is caught.
  std::vector<uint8_t> cmap(1, 0);
  cmap.insert(cmap.end(), data, data + size);
  for (u32 format : {4u, 6u, 12u}) {
    NFontFace bare;
    memset(&bare, 0, sizeof(bare));
    bare.data = cmap.data();
    bare.cmapOffset = 1;
    bare.cmapLength = i32(size);
    bare.cmapFormat = format;
    bare.dataSize = i32(cmap.size());
    for (u32 c = 0; c < 0x180; ++c) bare.FindGlyphIndex(c);
    bare.FindGlyphIndex(0x1F600);
  }
  // The input as the only glyph: loca (long offsets 0 and size) first, then the glyph data.
  std::vector<uint8_t> glyph(9, 0);
  for (int i = 0; i < 4; ++i) glyph[5 + i] = uint8_t(size >> (24 - 8 * i));
  glyph.insert(glyph.end(), data, data + size);
  NFontFace one;
  memset(&one, 0, sizeof(one));
  one.data = glyph.data();
  one.glyphCount = 1;
  one.locationFormat = 1;
  one.locaOffset = 1;
  one.locaLength = 8;
  one.glyfOffset = 9;
  one.glyfLength = i32(size);
  one.dataSize = i32(glyph.size());
  // The same bytes as every colour table at once.
  one.cblcOffset = one.cbdtOffset = one.sbixOffset = one.colrOffset = one.cpalOffset = 9;
  one.cblcLength = one.cbdtLength = one.sbixLength = u32(size);
  Exercise(one, data, size);
  return 0;
}
