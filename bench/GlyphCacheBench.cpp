// A cached glyph lookup against FreeType's small-bitmap cache (FTC_SBitCache_Lookup, glyphs rendered
// without hinting) on DejaVu Sans at 16 pixels: the printable ASCII characters, each looked up once per
// pass after every one of them is cached on both sides. Ours is looked up by character key (the
// renderer's key), FreeType's by glyph index (its character map cache would add a second lookup).
// Outputs are checked first: bitmap sizes within two pixels and advances within one. Aim: under 100 ns.
// bench-option: link:freetype
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "BenchTimer.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NRuntime.h"
#include "text/NGlyphCache.h"

namespace {

struct Font {
  NByteArray file;
};

FT_Error OpenFace(FTC_FaceID id, FT_Library lib, FT_Pointer, FT_Face* face) {
  const NByteArray* file = &static_cast<Font*>(id)->file;
  return FT_New_Memory_Face(lib, BytesData(file), FT_Long(BytesSize(file)), 0, face);
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  Font font{ReadWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")};
  NFontFace face;
  FT_Library lib;
  FTC_Manager manager;
  FTC_SBitCache sbits;
  FT_Face ft;
  if (!FontFaceInit(&face, BytesData(&font.file), i32(BytesSize(&font.file))) || FT_Init_FreeType(&lib) ||
      FTC_Manager_New(lib, 0, 0, 0, OpenFace, nullptr, &manager) || FTC_SBitCache_New(manager, &sbits) ||
      FTC_Manager_LookupFace(manager, &font, &ft)) {
    printf("DejaVuSans.ttf could not be opened\n");
    return 1;
  }
  const u32 pixels = 16;
  NGlyphCache cache;
  if (!GlyphCacheInit(&cache, &face, float(pixels) / face.GetUnitsPerEm(), float(pixels), 1, 256, 256, 256)) return 1;
  FTC_ImageTypeRec type;
  type.face_id = &font;
  type.width = pixels;
  type.height = pixels;
  type.flags = FT_LOAD_RENDER | FT_LOAD_NO_HINTING;
  std::vector<u32> keys, glyphs;
  for (u32 c = 0x20; c < 0x7F; ++c) keys.push_back(c), glyphs.push_back(FT_Get_Char_Index(ft, c));
  int failures = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    NGlyphRecord g;
    FTC_SBit sbit;
    if (!NGlyphCache::GetGlyph(&cache, keys[i], &g) || FTC_SBitCache_Lookup(sbits, &type, glyphs[i], &sbit, nullptr)) {
      ++failures;
      continue;
    }
    if (abs((g.x1 - g.x0) - sbit->width) > 2 || abs((g.y1 - g.y0) - sbit->height) > 2 ||
        fabs(g.advance - sbit->xadvance) > 1) {
      printf("U+%04X: %dx%d advance %.2f, FreeType %dx%d advance %d\n", keys[i], g.x1 - g.x0, g.y1 - g.y0, g.advance,
             sbit->width, sbit->height, sbit->xadvance);
      ++failures;
    }
  }
  if (failures) printf("GLYPH MISMATCH: %d\n", failures);
  if (!failures && !o.smoke) {
    PrintHeader("Cached glyph lookup vs FreeType's small-bitmap cache", "M/s");
    volatile u64 sink = 0;
    BenchResult r = BenchCompare(
        o, double(keys.size()),
        [&] {
          NGlyphRecord g;
          for (u32 k : keys) sink += NGlyphCache::GetGlyph(&cache, k, &g) ? u32(g.x1) : 0;
        },
        [&] {
          FTC_SBit sbit;
          for (u32 g : glyphs) sink += FTC_SBitCache_Lookup(sbits, &type, g, &sbit, nullptr) ? 0 : sbit->width;
        });
    PrintRow("DejaVu Sans 16 px, 95 cached glyphs", r);
    printf("ns per lookup: ours %.1f, FreeType %.1f (aim: ours under 100)\n", 1e3 / r.ours.median,
           1e3 / r.peer.median);
  }
  GlyphCacheRelease(&cache);
  FTC_Manager_Done(manager);
  FT_Done_FreeType(lib);
  BytesRelease(&font.file);
  return failures ? 1 : 0;
}
