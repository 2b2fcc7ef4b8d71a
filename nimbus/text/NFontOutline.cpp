// TrueType outlines (glyf): simple glyphs with their implied on-curve midpoints, and composite glyphs
// built from transformed components.
#include <math.h>
#include <string.h>

#include "NClasses/NMemory.h"
#include "text/NFontBytes.h"
#include "text/NFontFace.h"

namespace {

// Decodes a glyph into a newly allocated array of NFontVertex that passes to the caller. OutlineOf
// finds the glyph's bytes and branches on the sign of its contour count. SimpleOutline reads
// flags, then x, then y through one PointReader, in the order they are stored, and EmitContour
// turns the points into vertices. CompositeOutline calls back into OutlineOf for its components
// and appends transformed copies of their vertices. Limits on depth, vertices and component visits
// bound the work, and one visit counter is shared by the whole recursion.
constexpr i32 kMaxDepth = 5;
constexpr i32 kMaxVertices = 65536;
// Nested composites may name the same component many times on each level, so the work of one outline
// grows exponentially with depth; real fonts use a few dozen visits at most.
constexpr i32 kMaxComponentVisits = 4096;

i16 ClampToI16(double v) {
  if (!(v > -32768.0)) return -32768;  // also NaN
  if (v > 32767.0) return 32767;
  return static_cast<i16>(v);
}

// Round half away from zero, clamped in floating point so the conversion is always defined.
i16 RoundToI16(double v) { return ClampToI16(v < 0 ? -floor(-v + 0.5) : floor(v + 0.5)); }

// Reads past the end give 0 and clear ok, which stays cleared, so callers can read a run of values
// and test ok once afterwards.
struct PointReader {
  const u8* p;
  const u8* end;
  bool ok = true;
  u32 Byte() {
    if (p >= end) {
      ok = false;
      return 0;
    }
    return *p++;
  }
  i32 Word() {
    if (end - p < 2) {
      ok = false;
      p = end;
      return 0;
    }
    i32 v = i16(FontBe16(p));
    p += 2;
    return v;
  }
};

// Reads one coordinate axis: shortBit marks a one-byte value, sameBit its sign (set positive) or, for
// two-byte values, that the coordinate repeats the previous one.
void ReadAxis(PointReader* r, const u8* flags, i32 count, u8 shortBit, u8 sameBit, i16* out) {
  i32 v = 0;
  for (i32 i = 0; i < count && r->ok; ++i) {
    u8 f = flags[i];
    if (f & shortBit) {
      i32 d = i32(r->Byte());
      // Coordinates are stored as differences, so v is a running sum: one-byte values 5 with
      // sameBit and 2 without it give 5, then 3.
      v += (f & sameBit) ? d : -d;
    } else if (!(f & sameBit)) {
      v += r->Word();
    }
    out[i] = i16(v);
  }
}

void Put(NFontVertex* out, i32 cap, i32* n, i32 x, i32 y, u8 kind) {
  if (*n >= cap) return;
  out[*n].x = i16(x);
  out[*n].y = i16(y);
  out[*n].kind = kind;
  ++*n;
}

// Rotates the contour to begin at its first on-curve point and writes a move there, then the
// remaining points in order.
void EmitContour(const u8* flags, const i16* xs, const i16* ys, i32 first, i32 last, NFontVertex* out, i32 cap,
                 i32* n) {
  i32 count = last - first + 1;
  i32 start = 0;
  while (start < count && !(flags[first + start] & 1)) ++start;
  if (start == count) start = 0;
  Put(out, cap, n, xs[first + start], ys[first + start], kFontVertexMove);
  // Running k up to count visits the start point again, which closes the contour with a vertex of
  // its own.
  for (i32 k = 1; k <= count; ++k) {
    i32 i = first + (start + k) % count;
    if (flags[i] & 1) {
      Put(out, cap, n, xs[i], ys[i], kFontVertexLine);
      continue;
    }
    Put(out, cap, n, xs[i], ys[i], kFontVertexCurve);
    i32 next = first + (start + k + 1) % count;
    // A curve vertex takes its end from the next vertex. Between two control points that end is
    // their midpoint, so controls at x 0 and 10 meet at 5; an on-curve successor is written by the
    // next turn of the loop.
    if (!(flags[next] & 1)) Put(out, cap, n, (xs[i] + xs[next]) / 2, (ys[i] + ys[next]) / 2, kFontVertexLine);
  }
}

i32 SimpleOutline(const u8* g, i32 len, i32 contours, NFontVertex** result) {
  // The 10-byte header, one 2-byte end index per contour and the 2-byte instruction length make 12
  // + 2 * contours.
  if (len < 12 + 2 * contours) return 0;
  // The last contour's end index is the highest point index, so contours ending at 3 and 7 have 8
  // points.
  i32 points = FontBe16(g + 10 + 2 * (contours - 1)) + 1;
  i32 insLen = FontBe16(g + 10 + 2 * contours);
  PointReader r{g + 12 + 2 * contours, g + len};
  if (r.end - r.p < insLen) return 0;
  r.p += insLen;
  u8* flags = static_cast<u8*>(MemAlloc(u64(points)));
  if (!flags) return 0;
  memset(flags, 0, points);
  for (i32 i = 0; i < points && r.ok;) {
    u8 f = u8(r.Byte());
    flags[i++] = f;
    if (f & 8) {
      // The byte after a repeating flag counts extra copies: 3 gives four equal flags in all.
      for (u32 rep = r.Byte(); rep > 0 && i < points; --rep) flags[i++] = f;
    }
  }
  // One block holds all x values followed by all y values, two bytes each.
  i16* axes = static_cast<i16*>(MemAlloc(u64(points) * 4));
  i32 n = 0;
  if (axes && r.ok) {
    ReadAxis(&r, flags, points, 0x02, 0x10, axes);
    ReadAxis(&r, flags, points, 0x04, 0x20, axes + points);
  }
  if (axes && r.ok) {
    // A point yields at most a curve and a midpoint, and a contour adds one move. For 8 points in
    // 2 contours that is at most 18 vertices, and cap is 22.
    i32 cap = 2 * (points - 1) + contours + 6;
    NFontVertex* out = static_cast<NFontVertex*>(MemAlloc(u64(cap) * sizeof(NFontVertex)));
    i32 first = 0;
    bool ok = out != nullptr;
    for (i32 c = 0; ok && c < contours; ++c) {
      i32 last = FontBe16(g + 10 + 2 * c);
      // End indices must rise and stay within the decoded points; otherwise the whole glyph is
      // dropped.
      ok = last >= first && last < points;
      if (ok) EmitContour(flags, axes, axes + points, first, last, out, cap, &n);
      first = last + 1;
    }
    if (ok) *result = out;
    else {
      MemFree(out);
      n = 0;
    }
  }
  MemFree(axes);
  MemFree(flags);
  return n;
}

// Maps a point to (a * x + c * y + dx, b * x + d * y + dy).
struct Component {
  u32 flags, glyph;
  double a = 1, b = 0, c = 0, d = 1, dx = 0, dy = 0;
};

// Reads one component record at *p; false when the record does not fit.
bool ReadComponent(const u8** p, const u8* end, Component* k) {
  // Works on a copy of the position, so *p moves only once the whole record has been read.
  const u8* q = *p;
  if (end - q < 4) return false;
  k->flags = FontBe16(q);
  k->glyph = FontBe16(q + 2);
  q += 4;
  i32 argBytes = (k->flags & 0x0001) ? 4 : 2;
  if (end - q < argBytes) return false;
  if (k->flags & 0x0001) {
    k->dx = i16(FontBe16(q));
    k->dy = i16(FontBe16(q + 2));
  } else {
    k->dx = i8(q[0]);
    k->dy = i8(q[1]);
  }
  q += argBytes;
  i32 values = (k->flags & 0x0008) ? 1 : (k->flags & 0x0040) ? 2 : (k->flags & 0x0080) ? 4 : 0;
  if (end - q < 2 * values) return false;
  double v[4];
  // Matrix values are fixed point with 14 fraction bits: 8192 becomes 0.5.
  for (i32 i = 0; i < values; ++i) v[i] = i16(FontBe16(q + 2 * i)) / 16384.0;
  q += 2 * values;
  if (values == 1) k->a = k->d = v[0];
  else if (values == 2) k->a = v[0], k->d = v[1];
  else if (values == 4) k->a = v[0], k->b = v[1], k->c = v[2], k->d = v[3];
  if (values && (k->flags & 0x0800) && !(k->flags & 0x1000)) {
    // Both results are computed before either is stored, as dy needs the unscaled dx. With a and d
    // 0.5 and b and c 0, an offset of 100, 40 becomes 50, 20.
    double dx = k->a * k->dx + k->c * k->dy, dy = k->b * k->dx + k->d * k->dy;
    k->dx = dx;
    k->dy = dy;
  }
  *p = q;
  return true;
}

struct Outline {
  NFontVertex* v = nullptr;
  i32 n = 0, cap = 0;
};

bool Append(Outline* o, const Component& k, const NFontVertex* src, i32 count) {
  if (o->n + count > kMaxVertices) return false;
  if (o->n + count > o->cap) {
    // Since n is at most the old cap, this holds the new vertices too. A first append of 10
    // reserves 74; clamping to kMaxVertices is enough because of the check above.
    i32 cap = count + 2 * o->cap + (o->cap == 0 ? 64 : 0);
    if (cap > kMaxVertices) cap = kMaxVertices;
    NFontVertex* grown = static_cast<NFontVertex*>(MemRealloc(o->v, u64(cap) * sizeof(NFontVertex)));
    if (!grown) return false;
    o->v = grown;
    o->cap = cap;
  }
  bool identity = k.a == 1 && k.b == 0 && k.c == 0 && k.d == 1;
  for (i32 i = 0; i < count; ++i) {
    NFontVertex& t = o->v[o->n + i];
    double x = src[i].x, y = src[i].y;
    if (identity) {
      t.x = ClampToI16(x + k.dx);
      t.y = ClampToI16(y + k.dy);
    } else {
      t.x = RoundToI16(k.a * x + k.c * y + k.dx);
      t.y = RoundToI16(k.b * x + k.d * y + k.dy);
    }
    t.kind = src[i].kind;
  }
  o->n += count;
  return true;
}

i32 OutlineOf(const NFontFace* face, u32 glyph, NFontVertex** result, i32 depth, i32* visits);

i32 CompositeOutline(const NFontFace* face, u32 self, const u8* g, i32 len, NFontVertex** result, i32 depth,
                     i32* visits) {
  if (len < 14) return 0;
  Outline o;
  const u8* p = g + 10;
  const u8* end = g + len;
  Component k;
  bool more = true, ok = true;
  while (ok && more && ReadComponent(&p, end, &k)) {
    more = (k.flags & 0x0020) != 0;
    // A component naming its own glyph is skipped; longer cycles end at the depth and visit
    // limits.
    if (k.glyph == self) continue;
    if (--*visits < 0) {
      ok = false;
      break;
    }
    NFontVertex* part = nullptr;
    i32 n = OutlineOf(face, k.glyph, &part, depth + 1, visits);
    if (n > 0) ok = Append(&o, k, part, n);
    MemFree(part);
    // A spent budget deeper down comes back as 0 vertices, like an empty component, so the counter
    // is tested to fail the whole outline.
    if (*visits < 0) ok = false;
  }
  if (!ok || o.n == 0) {
    MemFree(o.v);
    return 0;
  }
  *result = o.v;
  return o.n;
}

i32 OutlineOf(const NFontFace* face, u32 glyph, NFontVertex** result, i32 depth, i32* visits) {
  *result = nullptr;
  // Depth 0 is the requested glyph, so components may nest five levels below it.
  if (depth > kMaxDepth) return 0;
  i32 len = 0;
  i32 at = face->GetGlyphLocation(glyph, &len);
  if (at < 0 || len < 10) return 0;
  const u8* g = face->data + at;
  i32 contours = i16(FontBe16(g));
  if (contours > 0) return SimpleOutline(g, len, contours, result);
  if (contours < 0) return CompositeOutline(face, glyph, g, len, result, depth, visits);
  return 0;
}

}  // namespace

i32 NFontFace::GetGlyphOutline(u32 glyph, NFontVertex** vertices, i32 depth) const {
  // Each outer call starts with a full budget.
  i32 visits = kMaxComponentVisits;
  return OutlineOf(this, glyph, vertices, depth, &visits);
}
