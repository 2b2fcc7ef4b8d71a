// The icon rasteriser: canvas sizing, colours, shapes and path data, and the limits that keep hostile
// numbers and heavy drawing in check.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "image/NSvgCanvas.h"
#include "image/NSvgRasterizer.h"

namespace {

struct Render {
  bool ok = false;
  i32 w = -1, h = -1;
  NByteArray canvas = {};

  explicit Render(const std::string& svg, i64 budget = kSvgPixelBudget) {
    BytesInit(&canvas);
    ok = RasterizeSvgWithBudget(svg.data(), static_cast<i32>(svg.size()), &w, &h, &canvas, budget);
  }
  ~Render() { BytesRelease(&canvas); }
  const u8* At(i32 x, i32 y) const { return BytesData(&canvas) + (static_cast<size_t>(y) * w + x) * 4; }
  u32 Rgba(i32 x, i32 y) const {
    const u8* p = At(x, y);
    return static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  }
  bool Blank() const {
    for (u32 i = 0; i < BytesSize(&canvas); ++i)
      if (BytesData(&canvas)[i]) return false;
    return true;
  }
};

// A 256-pixel canvas over a 256-unit viewBox: user units are pixels.
std::string Icon(const std::string& root, const std::string& body) {
  return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 256 256'" + root + ">" + body + "</svg>";
}

const std::string k29Digits = "100000000000000000000000000000";  // 1e29: below the coordinate cut-off
const std::string k50Digits(50, '9');                             // overflows float to infinity

TEST(SvgRasterizer, RejectsWhatIsNotAnSvgDocument) {
  i32 w = 0, h = 0;
  NByteArray out;
  BytesInit(&out);
  const std::string ok = "<SVG width='8'>";
  EXPECT_FALSE(RasterizeSvg("<svg width='8'", 14, &w, &h, &out));
  EXPECT_FALSE(RasterizeSvg("<html><body>nothing here</body></html>", 38, &w, &h, &out));
  EXPECT_FALSE(RasterizeSvg("<svg width='8' height='8'", 25, &w, &h, &out));
  EXPECT_FALSE(RasterizeSvg(nullptr, 100, &w, &h, &out));
  EXPECT_FALSE(RasterizeSvg(ok.data(), 15, nullptr, &h, &out));
  EXPECT_EQ(w, 0);
  EXPECT_TRUE(RasterizeSvg(ok.data(), 15, &w, &h, &out));
  EXPECT_EQ(w, 8);  // the missing height defaults to 256, so no upscaling
  EXPECT_EQ(h, 256);
  BytesRelease(&out);
}

TEST(SvgRasterizer, SizesTheCanvasFromViewBoxWidthAndHeight) {
  struct Case {
    const char* root;
    i32 w, h;
  } cases[] = {
      {"<svg viewBox='0 0 24 24'>", 256, 256},
      {"<svg width='2000' height='1000'>", 1024, 512},
      {"<svg width='300' height='200'>", 300, 200},
      {"<svg width='100%' height='50%' >", 256, 128},
      {"<svg width='48px' viewBox='0,0,24,12'>", 256, 64},
      {"<svg viewBox='0 0 -5 0'   >", 256, 256},
  };
  for (const Case& c : cases) {
    Render r(c.root);
    ASSERT_TRUE(r.ok) << c.root;
    EXPECT_EQ(r.w, c.w) << c.root;
    EXPECT_EQ(r.h, c.h) << c.root;
    EXPECT_EQ(BytesSize(&r.canvas), static_cast<u32>(c.w * c.h * 4)) << c.root;
  }
}

TEST(SvgRasterizer, NumbersThatOverflowStillGiveACanvasInRange) {
  // Without exponents a long digit run overflows to infinity; the sizes must be clamped as floats.
  Render r("<svg width='" + k50Digits + "' height='" + k29Digits + "' viewBox='0 0 " + k50Digits + " 1'>");
  ASSERT_TRUE(r.ok);
  EXPECT_GE(r.w, 1);
  EXPECT_LE(r.w, 2048);
  EXPECT_GE(r.h, 1);
  EXPECT_LE(r.h, 2048);
}

TEST(SvgRasterizer, FillColours) {
  struct Case {
    const char* root;
    const char* fill;
    u32 rgba;
  } cases[] = {
      {"", "", 0x334155FF},
      {"", " fill='none'", 0},
      {"", " fill='#abc'", 0xAABBCCFF},
      {"", " fill='#11223344'", 0x112233FF},
      {"", " fill=' #A0b1C2 '", 0xA0B1C2FF},
      {"", " fill='rgb(1,2,3)'", 0x334155FF},
      {" fill='Blue'", " fill='#12'", 0x3B82F6FF},
      {" fill='none'", "", 0},
      {"", " FILL=\"CurrentColor\"", 0x334155FF},
      {"", " fill='red'", 0xEF4444FF},
  };
  for (const Case& c : cases) {
    Render r(Icon(c.root, std::string("<rect x='10' y='10' width='20' height='20'") + c.fill + "/>"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.Rgba(20, 20), c.rgba) << c.root << c.fill;
    EXPECT_EQ(r.Rgba(40, 20), 0u) << c.root << c.fill;
  }
}

TEST(SvgRasterizer, StrokeWidthScalesAndEdgesAreAntiAliased) {
  // 2 units on a 24-unit viewBox at 256 pixels: half width 10.67 pixels around y = 128.
  Render wide("<svg viewBox='0 0 24 24'><line x1='0' y1='12' x2='24' y2='12' stroke='black' stroke-width='2'/></svg>");
  EXPECT_EQ(wide.At(100, 137)[3], 255);
  EXPECT_GT(wide.At(100, 138)[3], 0);
  EXPECT_LT(wide.At(100, 138)[3], 255);
  EXPECT_EQ(wide.At(100, 139)[3], 0);
  // A half-covered rim pixel of a black one-pixel stroke on the transparent canvas.
  Render thin("<svg width='300' height='300'><line x1='50' y1='10' x2='250' y2='10' stroke='black' stroke-width='1'/></svg>");
  EXPECT_EQ(thin.Rgba(100, 10), 0x00000080u);
  EXPECT_EQ(thin.Rgba(100, 9), 0x00000080u);
  EXPECT_EQ(thin.Rgba(100, 11), 0u);
}

TEST(SvgRasterizer, ShapesFillAndStroke) {
  Render r(Icon(" fill='white'",
                "<circle cx='50' cy='50' r='20'/><ellipse cx='150' cy='50' rx='40' ry='10' fill='red'/>"
                "<polygon points='10,200 60,200 35,150'/><polyline points='100 200 150 150 200 200' stroke='blue' "
                "stroke-width='4'/><rect x='200' y='100' width='0' height='50' stroke='black'/>"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.Rgba(50, 50), 0xFFFFFFFFu);
  EXPECT_EQ(r.Rgba(50, 75), 0u);
  EXPECT_EQ(r.Rgba(180, 50), 0xEF4444FFu);
  EXPECT_EQ(r.Rgba(150, 65), 0u);
  EXPECT_EQ(r.Rgba(35, 190), 0xFFFFFFFFu);
  EXPECT_EQ(r.Rgba(125, 175), 0x3B82F6FFu);
  EXPECT_EQ(r.Rgba(150, 190), 0u);  // a polyline is never filled
  EXPECT_EQ(r.Rgba(200, 120), 0u);  // an empty rect draws nothing, not even its stroke
}

TEST(SvgRasterizer, PathData) {
  // Each subpath fills on its own: the inner triangle paints over the outer one rather than cutting a hole.
  Render nested("<svg viewBox='0 0 10 10'><path d='M0 0 L10 0 L10 10 Z M2 2 L8 2 L8 8 Z' fill='red'/></svg>");
  EXPECT_EQ(nested.Rgba(153, 76), 0xEF4444FFu);
  Render tight(Icon("", "<path d='M10 10L20 20' stroke='black'/>"));
  Render spaced(Icon("", "<path d='M 10 10 L 20 20' stroke='black'/>"));
  EXPECT_FALSE(tight.Blank());
  EXPECT_EQ(0, memcmp(BytesData(&tight.canvas), BytesData(&spaced.canvas), BytesSize(&tight.canvas)));
  Render arc(Icon(" stroke='black'", "<path d='M0 0 A5 5 0 0 1 10 10'/>"));
  EXPECT_TRUE(arc.Blank());
  // After the arc's numbers the line still draws from the unchanged current point.
  Render after(Icon(" stroke='black'", "<path d='M0 100 A5 5 0 0 1 10 10 L200 100'/>"));
  EXPECT_GT(after.At(150, 100)[3], 0);
  // Relative commands, H/V, curves: a closed square built from h, v and a cubic that ends where it started.
  Render rel(Icon("", "<path d='m100 100 h50 v50 c0 0 -50 0 -50 0 z' fill='green'/>"));
  EXPECT_EQ(rel.Rgba(125, 125), 0x22C55EFFu);
  EXPECT_EQ(rel.Rgba(160, 125), 0u);
  Render quad(Icon("", "<path d='M10 10 Q 50 90 90 10 Z' fill='green'/>"));
  EXPECT_EQ(quad.Rgba(50, 30), 0x22C55EFFu);
  EXPECT_EQ(quad.Rgba(50, 60), 0u);
}

TEST(SvgRasterizer, PointListsAreCapped) {
  std::string poly, path = "M0 10";
  for (int k = 0; k < 300; ++k) poly += std::to_string(k) + ",10 ";
  for (int k = 1; k < 600; ++k) path += " L" + std::to_string(k * 0.4) + " 50";
  Render r("<svg width='400' height='400'><polyline stroke='black' stroke-width='2' points='" + poly +
           "'/><path stroke='black' stroke-width='2' d='" + path + "'/></svg>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.At(250, 10)[3], 255);
  EXPECT_EQ(r.At(270, 10)[3], 0);  // the polyline keeps its first 256 points
  // The path keeps its first 512 points (x up to 204.4; the first segment's start is M0 10).
  EXPECT_EQ(r.At(200, 50)[3], 255);
  EXPECT_EQ(r.At(215, 50)[3], 0);
}

TEST(SvgRasterizer, HugeCoordinatesAreClampedNotConverted) {
  // 1e29 is finite and under the cut-off, so it reaches the integer conversions; the rect spans the canvas.
  Render wide(Icon("", "<rect x='-" + k29Digits + "' y='100' width='" + k29Digits + "0' height='20' fill='red'/>"));
  EXPECT_EQ(wide.Rgba(0, 110), 0xEF4444FFu);
  EXPECT_EQ(wide.Rgba(255, 110), 0xEF4444FFu);
  EXPECT_EQ(wide.Rgba(0, 130), 0u);
  // Infinite and NaN coordinates (inf - inf) draw nothing and do not stop later shapes.
  Render inf(Icon(" stroke='black'", "<path d='M" + k50Digits + " 0 L-" + k50Digits + " 5 l" + k50Digits +
                                         " 9 Z'/><circle cx='5' cy='5' r='" + k50Digits + "'/><line x1='-" +
                                         k29Digits + "' y1='50' x2='" + k29Digits + "' y2='50'/>"
                                         "<rect x='10' y='10' width='5' height='5'/>"));
  ASSERT_TRUE(inf.ok);
  EXPECT_EQ(inf.At(12, 12)[3], 255);
}

TEST(SvgRasterizer, DrawingStopsWhenThePixelBudgetIsSpent) {
  // A full-width fill costs (points + width) visits per row: 100 rows fit, then drawing stops for good.
  const std::string svg = Icon("", "<rect x='0' y='0' width='256' height='256'/><rect x='0' y='0' width='9' height='9' fill='red'/>");
  Render limited(svg, 100 * (4 + 256));
  ASSERT_TRUE(limited.ok);
  EXPECT_EQ(limited.Rgba(0, 99), 0x334155FFu);
  EXPECT_EQ(limited.Rgba(0, 100), 0u);
  EXPECT_EQ(limited.Rgba(0, 0), 0x334155FFu);  // the later red rect was not drawn
  Render full(svg);
  EXPECT_EQ(full.Rgba(0, 0), 0xEF4444FFu);
  EXPECT_EQ(full.Rgba(0, 255), 0x334155FFu);
  // Wide strokes spend the same budget: many of them over the whole canvas end early but succeed.
  std::string heavy;
  for (int i = 0; i < 200; ++i) heavy += "<line x1='0' y1='0' x2='256' y2='256' stroke='black' stroke-width='1000'/>";
  Render strokes(Icon("", heavy), 256 * 256 * 3);
  EXPECT_TRUE(strokes.ok);
}

TEST(SvgRasterizer, TagsAreScannedAsText) {
  // Comments, closing tags and declarations are skipped; tags before the root never draw; tags after the
  // root's end do; a tag without ">" ends the render successfully.
  Render r("<rect x='0' y='0' width='50' height='50'/><!-- a comment --><svg viewBox='0 0 256 256'>"
           "<!-- x --><?pi?></g><rect x='100' y='0' width='10' height='10'/></svg>"
           "<RECT x='200' y='0' width='10' height='10'/><rectangle x='0' y='100' width='9' height='9'/>"
           "<rect x='0' y='200' width='9' height='9'");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.At(5, 5)[3], 0);
  EXPECT_EQ(r.At(105, 5)[3], 255);
  EXPECT_EQ(r.At(205, 5)[3], 255);
  EXPECT_EQ(r.At(5, 105)[3], 0);
  EXPECT_EQ(r.At(5, 205)[3], 0);
}

}  // namespace
