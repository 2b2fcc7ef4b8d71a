// The font reader against FreeType's answers for DejaVu Sans as stored in the test data (FreeType is
// not linked into the Windows build; FontFreeTypeTest keeps the stored answers equal to FreeType's):
// every code point maps to the same glyph with the same advance, and the coverage at 13 px of the
// printable ASCII glyphs differs by a small mean.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>

#include "NClasses/NMemory.h"
#include "image/ImageTestUtil.h"
#include "text/CoverageDifference.h"
#include "text/NFontFace.h"

namespace {

struct StoredGlyph {
  i32 left = 0, top = 0, w = 0, h = 0;
  std::vector<u8> coverage;
};

struct Reference {
  std::map<u32, std::pair<u32, i32>> map;  // code point -> glyph, advance
  std::map<u32, StoredGlyph> glyphs;
  u32 ppem = 0;
};

bool ReadReference(Reference* r) {
  ImageBytes bytes = ReadCorpusFile(ImageDataPath("freetype-reference", "DejaVuSans.txt"));
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "#") {
      size_t at = line.find(" px for ");
      size_t from = line.rfind(' ', at - 1);
      r->ppem = u32(atoi(line.c_str() + from + 1));
    } else if (kind == "map") {
      u32 c, g;
      i32 advance;
      words >> std::hex >> c >> std::dec >> g >> advance;
      r->map[c] = {g, advance};
    } else if (kind == "glyph") {
      u32 c;
      StoredGlyph s;
      std::string hex;
      words >> std::hex >> c >> std::dec >> s.left >> s.top >> s.w >> s.h >> hex;
      if (hex.size() != size_t(s.w) * s.h * 2) return false;
      for (size_t i = 0; i < hex.size(); i += 2) s.coverage.push_back(u8(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
      r->glyphs[c] = s;
    }
  }
  return r->ppem > 0 && !r->map.empty() && !r->glyphs.empty();
}

struct Face {
  ImageBytes bytes = ReadCorpusFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  NFontFace face;
  bool ok = !bytes.empty() && FontFaceInit(&face, bytes.data(), i32(bytes.size()));
};

TEST(FontReference, EveryCodePointMapsToTheStoredGlyphAndAdvance) {
  Reference ref;
  ASSERT_TRUE(ReadReference(&ref));
  Face f;
  ASSERT_TRUE(f.ok) << "DejaVu Sans is not installed (Debian package fonts-dejavu-core)";
  u32 mismatches = 0;
  for (u32 c = 0; c <= 0x10FFFF; ++c) {
    auto found = ref.map.find(c);
    u32 want = found == ref.map.end() ? 0 : found->second.first;
    u32 got = f.face.FindGlyphIndex(c);
    if (got != want && ++mismatches < 5) ADD_FAILURE() << "U+" << std::hex << c << " " << got << " " << want;
    if (!want) continue;
    i32 advance = 0, bearing = 0;
    f.face.GetHorizontalMetrics(c, &advance, &bearing);
    if (advance != found->second.second && ++mismatches < 5) ADD_FAILURE() << "advance of U+" << std::hex << c;
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(FontReference, CoverageIsCloseToTheStoredCoverage) {
  Reference ref;
  ASSERT_TRUE(ReadReference(&ref));
  Face f;
  ASSERT_TRUE(f.ok) << "DejaVu Sans is not installed (Debian package fonts-dejavu-core)";
  float scale = float(ref.ppem) / f.face.GetUnitsPerEm();
  CoverageDifference d;
  for (const auto& entry : ref.glyphs) {
    const StoredGlyph& s = entry.second;
    i32 w = 0, h = 0, x0 = 0, y0 = 0;
    u8* mine = f.face.RasterizeGlyph(scale, scale, f.face.FindGlyphIndex(entry.first), &w, &h, &x0, &y0);
    if (!mine) w = h = 0;
    d.Add({mine, w, h, x0, y0, w}, {s.coverage.data(), s.w, s.h, s.left, -s.top, s.w});
    MemFree(mine);
  }
  // The same bounds as the live comparison at this size (4 x 4 sampling against exact area).
  EXPECT_LT(d.Mean(), 8.0);
  EXPECT_LT(d.worstGlyph, 32.0);
  printf("DejaVu Sans %u px: mean |difference| %.2f / 255, worst glyph %.2f\n", ref.ppem, d.Mean(), d.worstGlyph);
}

}  // namespace
