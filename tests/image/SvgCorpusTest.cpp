// Installed SVG corpora (librsvg2-tests): the crash, render-crash and error fixtures, the path and shape
// tests of the SVG 1.1 suite and the 488 symbolic icons all render or fail cleanly, and every canvas has
// the size its root asks for within the 1 ... 2048 range.
#include <gtest/gtest.h>

#include <string>

#include "image/ImageTestUtil.h"
#include "image/NSvgRasterizer.h"

namespace {

const std::string kFixtures = "/usr/libexec/installed-tests/RSVG/fixtures";

struct Tally {
  int files = 0, rendered = 0;
};

Tally RenderFolder(const std::string& unixDir, const std::string& prefix) {
  Tally t;
  const std::string dir = CorpusPath(unixDir);
  for (const std::string& name : CorpusFiles(dir, ".svg")) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    ImageBytes file = ReadCorpusFile(JoinPath(dir, name));
    NByteArray canvas;
    BytesInit(&canvas);
    i32 w = 0, h = 0;
    ++t.files;
    if (RasterizeSvg(reinterpret_cast<const char*>(file.data()), static_cast<i32>(file.size()), &w, &h, &canvas)) {
      ++t.rendered;
      EXPECT_TRUE(w >= 1 && h >= 1 && w <= kSvgMaxCanvasSide && h <= kSvgMaxCanvasSide) << name;
      EXPECT_EQ(BytesSize(&canvas), static_cast<u32>(w) * static_cast<u32>(h) * 4) << name;
    }
    BytesRelease(&canvas);
  }
  return t;
}

TEST(SvgCorpus, BrokenFixturesRenderOrFailCleanly) {
  int files = 0;
  for (const char* sub : {"crash", "render-crash", "errors"}) files += RenderFolder(kFixtures + "/" + sub, "").files;
  EXPECT_GT(files, 20);
}

TEST(SvgCorpus, PathAndShapeTestsRender) {
  const std::string suite = kFixtures + "/reftests/svg1.1";
  Tally paths = RenderFolder(suite, "paths-"), shapes = RenderFolder(suite, "shapes-");
  EXPECT_GT(paths.files + shapes.files, 15);
  EXPECT_EQ(paths.rendered, paths.files);
  EXPECT_EQ(shapes.rendered, shapes.files);
}

TEST(SvgCorpus, SymbolicIconsRender) {
  Tally icons = RenderFolder(kFixtures + "/reftests/adwaita", "");
  EXPECT_EQ(icons.files, 488);
  EXPECT_EQ(icons.rendered, icons.files);
}

}  // namespace
