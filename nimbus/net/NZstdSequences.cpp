#include "NMatchCopy.h"
#include "NZstdFrameState.h"

namespace {

struct SeqState {
  const ZstdSeqCell* cells;
  u32 state;
};

inline void InitState(SeqState* st, const ZstdFseTable* t, ZstdBackReader* br) {
  st->cells = t->cells;
  st->state = static_cast<u32>(ZstdBackRead(br, static_cast<u32>(t->accuracyLog)));
}

inline void Update(SeqState* st, ZstdBackReader* br) {
  const ZstdSeqCell& c = st->cells[st->state];
  st->state = c.nextBase + static_cast<u32>(ZstdBackRead(br, c.bits));
}

// Appends literals and matches to the output. The loop keeps the write position in a local and writes
// chunks past it, which the output's slack absorbs; the literals buffer has the same kind of slack.
bool Execute(ZstdFrameState* s, ZstdBackReader* br, u32 sequences, const u8* lit, const u8* litEnd) {
  SeqState ll, of, ml;
  ZstdBackReload(br);
  InitState(&ll, &s->literalLengths, br);
  InitState(&of, &s->offsets, br);
  InitState(&ml, &s->matchLengths, br);
  NCodecOutput* o = &s->out;
  u8* op = o->data + o->size;
  u8* oend = o->data + o->capacity;
  const u8* frame = o->data + s->frameStart;
  const u64 window = s->windowSize;
  u64 r1 = s->repeat[0], r2 = s->repeat[1], r3 = s->repeat[2];
  for (u32 i = 0; i < sequences; ++i) {
    ZstdBackReload(br);
    const ZstdSeqCell lc = ll.cells[ll.state];
    const ZstdSeqCell mc = ml.cells[ml.state];
    const ZstdSeqCell oc = of.cells[of.state];
    if ((lc.extra | mc.extra | oc.extra) & 0x80) return false;
    u64 ofv = oc.base + ZstdBackRead(br, oc.extra);
    if (oc.extra + mc.extra + lc.extra > 56) ZstdBackReload(br);
    u64 mlen = mc.base + ZstdBackRead(br, mc.extra);
    u64 llen = lc.base + ZstdBackRead(br, lc.extra);
    if (i + 1 < sequences) {
      ZstdBackReload(br);
      Update(&ll, br);
      Update(&ml, br);
      Update(&of, br);
    }
    if (ZstdBackBitsLeft(br) < 0) return false;

    u64 offset;
    if (ofv > 3) {
      offset = ofv - 3;
      r3 = r2;
      r2 = r1;
      r1 = offset;
    } else {
      u64 idx = ofv - 1 + (llen == 0);
      if (idx == 0) {
        offset = r1;
      } else {
        offset = idx == 1 ? r2 : idx == 2 ? r3 : r1 - 1;
        if (idx != 1) r3 = r2;
        r2 = r1;
        r1 = offset;
      }
    }

    if (llen > static_cast<u64>(litEnd - lit)) return false;
    i64 need = static_cast<i64>(llen + mlen);
    if (need > oend - op) {
      o->size = op - o->data;
      if (!ZstdOutputReserve(s, need)) return false;
      op = o->data + o->size;
      oend = o->data + o->capacity;
      frame = o->data + s->frameStart;
    }
    if (llen) WildCopy16(op, lit, static_cast<i64>(llen));
    op += llen;
    lit += llen;
    u64 produced = static_cast<u64>(op - frame);
    if (offset == 0 || offset > produced || offset > window) return false;
    CopyMatch(op, offset, static_cast<i64>(mlen));
    op += mlen;
  }
  o->size = op - o->data;
  s->repeat[0] = r1;
  s->repeat[1] = r2;
  s->repeat[2] = r3;
  if (ZstdBackBitsLeft(br) != 0) return false;
  i64 rest = litEnd - lit;
  if (!ZstdOutputReserve(s, rest)) return false;
  if (rest) memcpy(o->data + o->size, lit, static_cast<size_t>(rest));
  o->size += rest;
  return true;
}

}  // namespace

bool ZstdOutputReserve(ZstdFrameState* s, i64 n) {
  if (CodecOutputReserve(&s->out, n)) return true;
  s->error = 1;
  return false;
}

bool ZstdExecuteSequences(ZstdFrameState* s, ZstdByteReader* r, i64 count) {
  const u8* h = ZstdTakeBytes(r, 1);
  if (!h) return false;
  u32 sequences = h[0];
  if (sequences == 255) {
    const u8* p = ZstdTakeBytes(r, 2);
    if (!p) return false;
    sequences = 0x7F00 + (p[0] | (p[1] << 8));
  } else if (sequences >= 128) {
    const u8* p = ZstdTakeBytes(r, 1);
    if (!p) return false;
    sequences = ((sequences - 128) << 8) + p[0];
  }
  if (sequences == 0) {
    // Literals only; whatever the block holds after the count is not looked at.
    if (!ZstdOutputReserve(s, count)) return false;
    if (count) memcpy(s->out.data + s->out.size, s->literals, static_cast<size_t>(count));
    s->out.size += count;
    return true;
  }
  const u8* modes = ZstdTakeBytes(r, 1);
  if (!modes || (modes[0] & 3) != 0) return false;
  if (!ZstdReadSequenceTable(r, kZstdLiteralLengths, modes[0] >> 6, &s->literalLengths) ||
      !ZstdReadSequenceTable(r, kZstdOffsets, (modes[0] >> 4) & 3, &s->offsets) ||
      !ZstdReadSequenceTable(r, kZstdMatchLengths, (modes[0] >> 2) & 3, &s->matchLengths))
    return false;
  ZstdBackReader br;
  if (!ZstdBackInit(&br, r->cursor, r->available)) return false;
  return Execute(s, &br, sequences, s->literals, s->literals + count);
}
