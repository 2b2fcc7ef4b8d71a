// Filling an NFontFace from the font's table directory and choosing its cmap subtable.
#include <string.h>

#include "text/NFontBytes.h"
#include "text/NFontFace.h"

namespace {

// Locates a font's tables and records their offsets and lengths in an NFontFace, without copying
// font data. FontFaceInit finds the table directory, looks up each table through FindTable, and
// lets ChooseCmap pick the character map that RankSubtable scores highest. The version, head and
// maxp checks come before the first field is set, so a refused font leaves the face zeroed. The
// other tables may be missing: their spans stay 0, and initialisation still succeeds.
struct TableSpan {
  i32 offset = 0, length = 0;  // 0 when absent
};

constexpr u32 Tag(const char* t) { return u32(u8(t[0])) << 24 | u32(u8(t[1])) << 16 | u32(u8(t[2])) << 8 | u8(t[3]); }

// The caller must have checked that the 12-byte directory header at dir fits. The first record
// with the tag decides: if its range is outside the data, the table counts as absent and later
// duplicates are not tried.
TableSpan FindTable(const u8* data, i32 size, u32 dir, u32 tag) {
  TableSpan s;
  u32 count = FontBe16(data + dir + 4);
  for (u32 i = 0; i < count; ++i) {
    u64 rec = u64(dir) + 12 + 16 * u64(i);
    if (rec + 16 > u64(size)) break;
    if (FontBe32(data + rec) != tag) continue;
    u32 off = FontBe32(data + rec + 8), len = FontBe32(data + rec + 12);
    if (off == 0 || u64(off) + len > u64(size)) return s;
    s.offset = i32(off);
    s.length = i32(len);
    return s;
  }
  return s;
}

// Higher is better: a full-repertoire Unicode map, then a BMP Unicode map. 0 refuses the subtable.
i32 RankSubtable(u32 platform, u32 encoding, u32 format) {
  bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
  if (!unicode) return 0;
  bool full = platform == 0 ? (encoding == 4 || encoding == 6) : encoding == 10;
  // Format 12 outranks format 4 even under a platform 0 encoding such as 3, which scores 3 against
  // 2.
  if (format == 12) return full ? 4 : 3;
  if (format == 4) return 2;
  if (format == 6) return 1;
  return 0;
}

void ChooseCmap(NFontFace* f, const u8* data, TableSpan cmap) {
  if (cmap.length < 4) return;
  const u8* t = data + cmap.offset;
  u32 count = FontBe16(t + 2);
  i32 best = 0;
  for (u32 i = 0; i < count && 4 + 8 * i64(i) + 8 <= cmap.length; ++i) {
    const u8* rec = t + 4 + 8 * i;
    u32 sub = FontBe32(rec + 4);
    // Eight bytes are needed because the format 12 length is read at s + 4.
    if (sub >= u32(cmap.length) || cmap.length - i64(sub) < 8) continue;
    const u8* s = t + sub;
    u32 format = FontBe16(s);
    i32 rank = RankSubtable(FontBe16(rec), FontBe16(rec + 2), format);
    // On equal rank the earlier subtable stays.
    if (rank <= best) continue;
    i64 remaining = cmap.length - i64(sub);
    i64 declared = format == 12 ? i64(FontBe32(s + 4)) : i64(FontBe16(s + 2));
    best = rank;
    f->cmapOffset = cmap.offset + i32(sub);
    // A format 12 subtable is cut to its declared length, the others run to the end of cmap. With
    // 500 bytes remaining and 300 declared, format 12 gets 300 and format 4 gets 500.
    f->cmapLength = i32(format == 12 && declared < remaining ? declared : remaining);
    f->cmapFormat = format;
  }
}

}  // namespace

bool FontFaceInit(NFontFace* f, const u8* data, i32 size) {
  memset(f, 0, sizeof(*f));
  if (!data || size < 12) return false;
  u32 dir = 0;
  if (FontBe32(data) == Tag("ttcf")) {
    // A collection stores the first font's directory offset at byte 12, so 16 bytes and a nonzero
    // font count are required.
    if (size < 16 || FontBe32(data + 8) == 0) return false;
    dir = FontBe32(data + 12);
    if (u64(dir) + 12 > u64(size)) return false;
  }
  u32 version = FontBe32(data + dir);
  if (version != 0x00010000 && version != Tag("true") && version != Tag("OTTO")) return false;
  TableSpan head = FindTable(data, size, dir, Tag("head"));
  TableSpan maxp = FindTable(data, size, dir, Tag("maxp"));
  // These minimum lengths cover the reads at head + 50 and maxp + 4 below.
  if (head.length < 54 || maxp.length < 6) return false;
  f->data = data;
  f->dataSize = size;
  f->headOffset = head.offset;
  f->locationFormat = FontBe16(data + head.offset + 50);
  f->glyphCount = FontBe16(data + maxp.offset + 4);
  TableSpan loca = FindTable(data, size, dir, Tag("loca"));
  TableSpan glyf = FindTable(data, size, dir, Tag("glyf"));
  TableSpan hhea = FindTable(data, size, dir, Tag("hhea"));
  TableSpan hmtx = FindTable(data, size, dir, Tag("hmtx"));
  f->locaOffset = loca.offset, f->locaLength = loca.length;
  f->glyfOffset = u32(glyf.offset), f->glyfLength = glyf.length;
  f->hheaOffset = hhea.offset, f->hheaLength = hhea.length;
  f->hmtxOffset = hmtx.offset, f->hmtxLength = hmtx.length;
  TableSpan sbix = FindTable(data, size, dir, Tag("sbix"));
  TableSpan cblc = FindTable(data, size, dir, Tag("CBLC"));
  TableSpan cbdt = FindTable(data, size, dir, Tag("CBDT"));
  f->sbixOffset = sbix.offset, f->sbixLength = u32(sbix.length);
  f->cblcOffset = cblc.offset, f->cblcLength = u32(cblc.length);
  f->cbdtOffset = cbdt.offset, f->cbdtLength = u32(cbdt.length);
  f->colrOffset = FindTable(data, size, dir, Tag("COLR")).offset;
  f->cpalOffset = FindTable(data, size, dir, Tag("CPAL")).offset;
  ChooseCmap(f, data, FindTable(data, size, dir, Tag("cmap")));
  return true;
}
