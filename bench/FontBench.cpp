// Glyph rasterisation against FreeType (no hinting, its exact-area rasteriser) on DejaVu Sans: the
// printable ASCII letters and the accented Latin-1 letters (composite glyphs), outline loading
// included on both sides. Coverage is checked against FreeType first: the mean absolute difference,
// with our brightening table undone, must stay small. Throughput in thousands of glyphs per second.
// bench-option: link:freetype
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "BenchTimer.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NMemory.h"
#include "NClasses/NRuntime.h"
#include "text/NFontFace.h"
#include "../tests/text/CoverageDifference.h"

namespace {

// Mean absolute difference over the union of both bitmaps of every glyph.
double MeanDifference(const NFontFace& face, FT_Face ft, const std::vector<u32>& glyphs, float scale) {
  CoverageDifference d;
  for (u32 g : glyphs) {
    i32 w = 0, h = 0, x0 = 0, y0 = 0;
    u8* mine = face.RasterizeGlyph(scale, scale, g, &w, &h, &x0, &y0);
    if (FT_Load_Glyph(ft, g, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) != 0) return 1e9;
    const FT_Bitmap& b = ft->glyph->bitmap;
    if (!mine) w = h = 0;
    d.Add({mine, w, h, x0, y0, w}, {b.buffer, i32(b.width), i32(b.rows), ft->glyph->bitmap_left,
                                    -ft->glyph->bitmap_top, b.pitch});
    MemFree(mine);
  }
  return d.Mean();
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  NByteArray file = ReadWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  NFontFace face;
  FT_Library lib;
  FT_Face ft;
  if (!FontFaceInit(&face, BytesData(&file), i32(BytesSize(&file))) || FT_Init_FreeType(&lib) ||
      FT_New_Memory_Face(lib, BytesData(&file), FT_Long(BytesSize(&file)), 0, &ft)) {
    printf("DejaVuSans.ttf could not be opened\n");
    return 1;
  }
  std::vector<u32> glyphs;
  for (u32 c = 0x21; c < 0x100; ++c)
    if ((c < 0x7F || c >= 0xC0) && face.FindGlyphIndex(c)) glyphs.push_back(face.FindGlyphIndex(c));
  int failures = 0;
  PrintHeader("Glyph rasterisation vs FreeType (no hinting)", "kglyph/s");
  for (u32 ppem : {16u, 48u}) {
    float scale = float(ppem) / face.GetUnitsPerEm();
    FT_Set_Pixel_Sizes(ft, 0, ppem);
    double mean = MeanDifference(face, ft, glyphs, scale);
    char name[64];
    snprintf(name, sizeof(name), "DejaVu Sans %u px, %zu glyphs (diff %.2f/255)", ppem, glyphs.size(), mean);
    if (mean > (ppem < 20 ? 8.0 : 3.5)) {
      printf("%-52s COVERAGE MISMATCH\n", name);
      ++failures;
      continue;
    }
    if (o.smoke) continue;
    PrintRow(name, BenchCompare(
                       o, double(glyphs.size()),
                       [&] {
                         for (u32 g : glyphs) {
                           i32 w, h, x, y;
                           MemFree(face.RasterizeGlyph(scale, scale, g, &w, &h, &x, &y));
                         }
                       },
                       [&] {
                         for (u32 g : glyphs) FT_Load_Glyph(ft, g, FT_LOAD_NO_HINTING | FT_LOAD_RENDER);
                       },
                       1e3));
  }
  FT_Done_Face(ft);
  FT_Done_FreeType(lib);
  BytesRelease(&file);
  return failures ? 1 : 0;
}
