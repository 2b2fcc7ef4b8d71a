// Path data: curves are flattened to fixed point counts so a path never allocates; unsupported commands
// (arcs, smooth curves) are stepped over one number at a time so the rest of the path still draws.
#include "NSvgPath.h"

#include "NSvgAttribute.h"
#include "NSvgCanvas.h"

namespace {

constexpr i32 kQuadSteps = 8;
constexpr i32 kCubicSteps = 10;

// The parse state carried from one command to the next. The command letter stays set after it has
// run, so further numbers without a letter repeat it.
struct PathCursor {
  const char* p;
  const char* end;
  float x, y;            // current point, user units
  float startX, startY;  // subpath start
  char command;          // 0: none
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsRelative(char c) { return c >= 'a' && c <= 'z'; }
char Upper(char c) { return IsRelative(c) ? static_cast<char>(c - 'a' + 'A') : c; }

void ReadPoint(PathCursor* k, bool relative, float* x, float* y) {
  float px = ReadPathNumber(&k->p, k->end);
  float py = ReadPathNumber(&k->p, k->end);
  *x = relative ? px + k->x : px;  // x and y may be the current point itself
  *y = relative ? py + k->y : py;
}

void MoveTo(SvgPathContext* c, PathCursor* k, bool relative) {
  // An open subpath has to be painted before the new one starts, since both use the same point
  // list.
  if (c->count > 0) SvgPaintPath(c, false);
  ReadPoint(k, relative, &k->x, &k->y);
  SvgPathAddPoint(c, k->x, k->y);
  k->startX = k->x, k->startY = k->y;
  // Extra pairs after a move are lines: "M0 0 10 0" draws from (0, 0) to (10, 0).
  k->command = relative ? 'l' : 'L';
}

void QuadTo(SvgPathContext* c, PathCursor* k, bool relative) {
  float cx, cy, ex, ey;
  ReadPoint(k, relative, &cx, &cy);
  ReadPoint(k, relative, &ex, &ey);
  // Counting starts at 1 because the start point is normally already in the list. At i = 4, t is
  // 0.5 and the weights are 0.25, 0.5 and 0.25.
  for (i32 i = 1; i <= kQuadSteps; ++i) {
    float t = static_cast<float>(i) / kQuadSteps, u = 1 - t;
    SvgPathAddPoint(c, u * u * k->x + 2 * u * t * cx + t * t * ex, u * u * k->y + 2 * u * t * cy + t * t * ey);
  }
  // The current point moves only now: the loop needs the curve's start, and relative control
  // points are offsets from it too.
  k->x = ex, k->y = ey;
}

void CubicTo(SvgPathContext* c, PathCursor* k, bool relative) {
  float ax, ay, bx, by, ex, ey;
  ReadPoint(k, relative, &ax, &ay);
  ReadPoint(k, relative, &bx, &by);
  ReadPoint(k, relative, &ex, &ey);
  for (i32 i = 1; i <= kCubicSteps; ++i) {
    float t = static_cast<float>(i) / kCubicSteps, u = 1 - t;
    // The four weights sum to 1; at i = 5 they are 0.125, 0.375, 0.375 and 0.125.
    float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    SvgPathAddPoint(c, w0 * k->x + w1 * ax + w2 * bx + w3 * ex, w0 * k->y + w1 * ay + w2 * by + w3 * ey);
  }
  k->x = ex, k->y = ey;
}

void RunCommand(SvgPathContext* c, PathCursor* k) {
  bool relative = IsRelative(k->command);
  switch (Upper(k->command)) {
    case 'M': MoveTo(c, k, relative); break;
    case 'L': ReadPoint(k, relative, &k->x, &k->y), SvgPathAddPoint(c, k->x, k->y); break;
    case 'H': k->x = ReadPathNumber(&k->p, k->end) + (relative ? k->x : 0), SvgPathAddPoint(c, k->x, k->y); break;
    case 'V': k->y = ReadPathNumber(&k->p, k->end) + (relative ? k->y : 0), SvgPathAddPoint(c, k->x, k->y); break;
    case 'Q': QuadTo(c, k, relative); break;
    case 'C': CubicTo(c, k, relative); break;
    case 'Z':
      SvgPaintPath(c, true);
      k->x = k->startX, k->y = k->startY;
      // With no command set, a number straight after Z consumes nothing, and DrawSvgPathData then
      // stops.
      k->command = 0;
      break;
    case 0: break;
    default: ReadPathNumber(&k->p, k->end); break;
  }
}

}  // namespace

// Both paints start as none, so nothing is drawn until the caller sets a fill or a stroke. The
// point array is left unset, as count says how much of it is valid.
void SvgPathContextInit(SvgPathContext* c, u8* canvas, i32 width, i32 height, SvgMapping mapping, i64* budget) {
  c->count = 0;
  c->fill = SvgPaintNone();
  c->stroke = SvgPaintNone();
  c->canvas = canvas;
  c->width = width;
  c->height = height;
  c->strokeWidth = 0;
  c->mapping = mapping;
  c->budget = budget;
}

void SvgPathAddPoint(SvgPathContext* c, float x, float y) {
  // Points beyond the limit are dropped, and the path is painted with those it has.
  if (c->count >= kSvgMaxPathPoints) return;
  // Points are stored in canvas pixels: with minX = 10 and sx = 2, x = 15 becomes 10.
  c->points[2 * c->count] = (x - c->mapping.minX) * c->mapping.sx;
  c->points[2 * c->count + 1] = (y - c->mapping.minY) * c->mapping.sy;
  ++c->count;
}

void SvgPaintPath(SvgPathContext* c, bool closed) {
  const float* p = c->points;
  // The width is applied to points that are already mapped, so strokeWidth has to be in canvas
  // pixels.
  float r = c->strokeWidth / 2;
  // The fill comes first so that the stroke lies on top of it. FillPolygon joins the last point to
  // the first by itself; the stroke does so only when closed is set.
  if (c->count > 2 && !c->fill.none) FillPolygon(c->canvas, c->width, c->height, p, c->count, c->fill, c->budget);
  for (i32 i = 0; i + 1 < c->count; ++i)
    DrawThickLine(c->canvas, c->width, c->height, p[2 * i], p[2 * i + 1], p[2 * i + 2], p[2 * i + 3], r, c->stroke,
                  c->budget);
  if (closed && c->count > 1) {
    i32 last = c->count - 1;
    DrawThickLine(c->canvas, c->width, c->height, p[2 * last], p[2 * last + 1], p[0], p[1], r, c->stroke, c->budget);
  }
  // Emptying the list here is what lets the next subpath start fresh.
  c->count = 0;
}

void DrawSvgPathData(SvgPathContext* c, const char* data, i32 length) {
  PathCursor k = {data, data + length, 0, 0, 0, 0, 0};
  for (;;) {
    while (k.p < k.end && IsSvgSeparator(*k.p)) ++k.p;
    if (k.p >= k.end) break;
    const char* before = k.p;
    if (IsLetter(*k.p)) k.command = *k.p++;
    RunCommand(c, &k);
    // A character that is neither a letter nor part of a number leaves the cursor in place;
    // without this exit the loop would never end.
    if (k.p == before) break;
  }
  // A last subpath without Z is still waiting in the list.
  if (c->count > 0) SvgPaintPath(c, false);
}
