// The icon rasteriser scans tags as text rather than parsing XML: it finds the root, sizes the canvas from
// viewBox, width and height, then draws every later shape tag in document order from the root's paints
// (there is no inheritance through groups).
#include "NSvgRasterizer.h"

#include <math.h>

#include "NSvgAttribute.h"
#include "NSvgCanvas.h"
#include "NSvgPaint.h"
#include "NSvgPath.h"

namespace {

// Corners of the polygon that stands in for a circle, one every 7.5 degrees. The number must stay
// within kSvgMaxPathPoints, past which SvgPathAddPoint stores nothing.
constexpr i32 kCircleSides = 48;
constexpr i32 kMaxPolygonPoints = 256;
constexpr float kDefaultSide = 256;
constexpr double kPi = 3.14159265358979323846;

struct RootStyle {
  SvgPaint fill, stroke;
  float strokeWidth;  // user units
};

struct Tag {
  const char* start;  // after "<"
  const char* end;    // at ">"
};

const char* FindChar(const char* p, const char* end, char c) {
  while (p < end && *p != c) ++p;
  return p < end ? p : nullptr;
}

const char* FindRootTag(const char* p, const char* end) {
  for (; p + 4 <= end; ++p)
    if (EqualsIgnoreCaseAscii(p, "<svg", 4)) return p;
  return nullptr;
}

float Attr(const Tag& t, const char* name) { return ParseSvgLength(t.start, t.end, name, 0); }

SvgPaint AttrPaint(const Tag& t, const char* name, SvgPaint inherited) {
  const char* v;
  i32 n;
  return FindAttribute(t.start, t.end, name, &v, &n) ? ParseSvgColor(v, n, inherited) : inherited;
}

// The canvas side for a user-space side after scaling (rounded; NaN and infinities end up in range).
i32 CanvasSide(float scale, float side) { return ClampFloatToInt(scale * side + 0.5f, 1, kSvgMaxCanvasSide); }

// Settles canvas size and mapping together. A root with only viewBox 0 0 24 24 gets width and
// height 24, scale 256 / 24, a 256 by 256 canvas and about 10.67 pixels per unit on both axes.
bool SizeCanvas(const Tag& root, i32* w, i32* h, SvgMapping* map) {
  float vb[4] = {0, 0, 0, 0};
  const char* v;
  i32 n;
  if (FindAttribute(root.start, root.end, "viewBox", &v, &n))
    for (i32 i = 0; i < 4; ++i) vb[i] = ReadNumber(&v, v + n);
  float width = ParseSvgLength(root.start, root.end, "width", vb[2] > 0 ? vb[2] : kDefaultSide);
  float height = ParseSvgLength(root.start, root.end, "height", vb[3] > 0 ? vb[3] : kDefaultSide);
  // Written as !(x > 0) so that NaN takes the fallback along with zero and negatives. After these
  // four lines both box sides and both lengths are positive, which the divisions below rely on.
  if (!(vb[2] > 0)) vb[2] = width > 0 ? width : kDefaultSide;
  if (!(vb[3] > 0)) vb[3] = height > 0 ? height : kDefaultSide;
  if (!(width > 0)) width = vb[2];
  if (!(height > 0)) height = vb[3];
  float m = width > height ? width : height;
  // One scale taken from the longer side keeps the proportions: 2048 by 512 becomes 1024 by 256,
  // while a longer side of 256 to 1024 is left as it is.
  float scale = m > 0 && m < 256 ? 256 / m : m > 1024 ? 1024 / m : 1;
  *w = CanvasSide(scale, width);
  *h = CanvasSide(scale, height);
  *map = SvgMapping{vb[0], vb[1], *w / vb[2], *h / vb[3]};
  return true;
}

RootStyle ReadRootStyle(const Tag& root) {
  RootStyle s;
  s.fill = AttrPaint(root, "fill", SvgPaintRgb(0x33, 0x41, 0x55));
  s.stroke = AttrPaint(root, "stroke", SvgPaintNone());
  s.strokeWidth = ParseSvgLength(root.start, root.end, "stroke-width", 1.5f);
  return s;
}

void DrawRect(SvgPathContext* c, const Tag& t) {
  float x = Attr(t, "x"), y = Attr(t, "y"), w = Attr(t, "width"), h = Attr(t, "height");
  // Tests the size in pixels, so a product that underflows to zero is skipped as well as zero,
  // negative and NaN sizes.
  if (!(w * c->mapping.sx > 0) || !(h * c->mapping.sy > 0)) return;
  SvgPathAddPoint(c, x, y);
  SvgPathAddPoint(c, x + w, y);
  SvgPathAddPoint(c, x + w, y + h);
  SvgPathAddPoint(c, x, y + h);
  SvgPaintPath(c, true);
}

void DrawEllipse(SvgPathContext* c, float cx, float cy, float rx, float ry) {
  if (!(rx * c->mapping.sx > 0) || !(ry * c->mapping.sy > 0)) return;
  for (i32 k = 0; k < kCircleSides; ++k) {
    double angle = k * 2 * kPi / kCircleSides;
    SvgPathAddPoint(c, cx + rx * static_cast<float>(cos(angle)), cy + ry * static_cast<float>(sin(angle)));
  }
  SvgPaintPath(c, true);
}

void DrawLine(SvgPathContext* c, const Tag& t) {
  SvgPathAddPoint(c, Attr(t, "x1"), Attr(t, "y1"));
  SvgPathAddPoint(c, Attr(t, "x2"), Attr(t, "y2"));
  SvgPaintPath(c, false);
}

// polygon and polyline: up to 256 points; a lone trailing x is dropped.
void DrawPoints(SvgPathContext* c, const Tag& t, bool polygon) {
  const char* p;
  i32 n;
  if (!FindAttribute(t.start, t.end, "points", &p, &n)) return;
  const char* end = p + n;
  for (i32 count = 0; count < kMaxPolygonPoints && p < end; ++count) {
    const char* before = p;
    float x = ReadNumber(&p, end);
    while (p < end && IsSvgSeparator(*p)) ++p;
    // A lone x, or no progress at all, ends the list before anything is stored, so only whole
    // pairs become points.
    if (p == before || p >= end) break;
    before = p;
    float y = ReadNumber(&p, end);
    if (p == before) break;
    SvgPathAddPoint(c, x, y);
  }
  // Closing a two-point path would stroke the same segment back again, so such a polygon is drawn
  // as an open line. The overwritten fill lasts for this tag only, as DrawElement sets it anew.
  if (!polygon || c->count < 3) c->fill = SvgPaintNone();
  SvgPaintPath(c, polygon && c->count >= 3);
}

// Matches the whole name: in "rectangle" the byte after "rect" is "a", so it is no rect. The
// bounds test comes first to keep the compare inside the tag.
bool NameIs(const Tag& t, const char* name, i32 n) {
  const char* after = t.start + n;
  if (after > t.end || !EqualsIgnoreCaseAscii(t.start, name, n)) return false;
  return after == t.end || *after == ' ' || *after == '\t' || *after == '\n' || *after == '\r' || *after == '/';
}

void DrawElement(SvgPathContext* c, const RootStyle& root, const Tag& t) {
  const SvgMapping& m = c->mapping;
  c->count = 0;
  c->fill = AttrPaint(t, "fill", root.fill);
  c->stroke = AttrPaint(t, "stroke", root.stroke);
  // A stroke has one width for both axes, so the two scales are averaged: with sx 10 and sy 6, a
  // width of 1.5 becomes 12 pixels.
  c->strokeWidth = ParseSvgLength(t.start, t.end, "stroke-width", root.strokeWidth) * (m.sx + m.sy) / 2;
  const char* d;
  i32 n;
  if (NameIs(t, "rect", 4)) DrawRect(c, t);
  else if (NameIs(t, "line", 4)) DrawLine(c, t);
  else if (NameIs(t, "circle", 6)) DrawEllipse(c, Attr(t, "cx"), Attr(t, "cy"), Attr(t, "r"), Attr(t, "r"));
  else if (NameIs(t, "ellipse", 7)) DrawEllipse(c, Attr(t, "cx"), Attr(t, "cy"), Attr(t, "rx"), Attr(t, "ry"));
  else if (NameIs(t, "polygon", 7)) DrawPoints(c, t, true);
  else if (NameIs(t, "polyline", 8)) DrawPoints(c, t, false);
  else if (NameIs(t, "path", 4) && FindAttribute(t.start, t.end, "d", &d, &n)) DrawSvgPathData(c, d, n);
}

void DrawTags(SvgPathContext* c, const RootStyle& root, const char* p, const char* end) {
  while ((p = FindChar(p, end, '<')) != nullptr) {
    const char* close = FindChar(p + 1, end, '>');
    if (!close) return;
    char kind = p + 1 < end ? p[1] : 0;
    // Closing tags, comments and declarations are not drawn; a group tag draws nothing itself, yet
    // its children are still met by this flat scan.
    if (kind != '!' && kind != '/' && kind != '?') DrawElement(c, root, Tag{p + 1, close});
    p = close + 1;
  }
}

}  // namespace

bool RasterizeSvg(const char* text, i32 length, i32* width, i32* height, NByteArray* canvas) {
  return RasterizeSvgWithBudget(text, length, width, height, canvas, kSvgPixelBudget);
}

bool RasterizeSvgWithBudget(const char* text, i32 length, i32* width, i32* height, NByteArray* canvas, i64 budget) {
  if (!text || length < 15 || !width || !height || !canvas) return false;
  const char* end = text + length;
  const char* open = FindRootTag(text, end);
  if (!open) return false;
  const char* close = FindChar(open, end, '>');
  if (!close) return false;
  Tag root = {open + 1, close};
  i32 w, h;
  SvgMapping map;
  SizeCanvas(root, &w, &h, &map);
  // Up to here a failure leaves the caller's canvas as it was; from here the old contents are
  // gone, even when the allocation fails.
  BytesRelease(canvas);
  *canvas = BytesZeroed(static_cast<u32>(w) * static_cast<u32>(h) * 4);
  if (BytesSize(canvas) < static_cast<u32>(w) * static_cast<u32>(h) * 4) return false;
  SvgPathContext c;
  // The context gets a pointer to this function's own copy of the budget, so all shapes draw on
  // one allowance and the caller's value does not change.
  SvgPathContextInit(&c, BytesChars(canvas), w, h, map, &budget);
  DrawTags(&c, ReadRootStyle(root), close + 1, end);
  *width = w;
  *height = h;
  return true;
}
