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

struct Sequence {
  u64 literals;
  u64 match;
  u64 offset;
};

// Where the sequences are written. The write position stays in a local and chunks are written past it,
// which the output's slack absorbs; the literals buffer has the same kind of slack.
struct Writer {
  ZstdFrameState* s;
  u8* op;
  u8* oend;
  const u8* frame;
  const u8* lit;
  const u8* litEnd;
  u64 window;
};

inline bool Apply(Writer* w, const Sequence& q) {
  if (q.literals > static_cast<u64>(w->litEnd - w->lit)) return false;
  i64 need = static_cast<i64>(q.literals + q.match);
  if (need > w->oend - w->op) {
    NCodecOutput* o = &w->s->out;
    o->size = w->op - o->data;
    if (!ZstdOutputReserve(w->s, need)) return false;
    w->op = o->data + o->size;
    w->oend = o->data + o->capacity;
    w->frame = o->data + w->s->frameStart;
  }
  if (q.literals) WildCopy16(w->op, w->lit, static_cast<i64>(q.literals));
  w->op += q.literals;
  w->lit += q.literals;
  u64 produced = static_cast<u64>(w->op - w->frame);
  if (q.offset == 0 || q.offset > produced || q.offset > w->window) return false;
  CopyMatch(w->op, q.offset, static_cast<i64>(q.match));
  w->op += q.match;
  return true;
}

// Sequences are decoded a few ahead of their execution, and each one's match source is prefetched when it
// is decoded: with a large window the source is usually far behind and not in cache.
constexpr u32 kAhead = 4;

bool Execute(ZstdFrameState* s, ZstdBackReader* br, u32 sequences, const u8* lit, const u8* litEnd) {
  SeqState ll, of, ml;
  ZstdBackReload(br);
  InitState(&ll, &s->literalLengths, br);
  InitState(&of, &s->offsets, br);
  InitState(&ml, &s->matchLengths, br);
  NCodecOutput* o = &s->out;
  Writer w = {s, o->data + o->size, o->data + o->capacity, o->data + s->frameStart, lit, litEnd, s->windowSize};
  u64 r1 = s->repeat[0], r2 = s->repeat[1], r3 = s->repeat[2];
  Sequence ring[kAhead];
  u64 ahead = 0;  // output the decoded but not yet executed sequences will add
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
    // The match will start this far into the frame; prefetch its source when that lies inside it.
    u64 at = static_cast<u64>(w.op - w.frame) + ahead + llen;
    if (offset <= at) __builtin_prefetch(w.frame + (at - offset));
    ahead += llen + mlen;
    if (i >= kAhead) {
      const Sequence& q = ring[i % kAhead];
      ahead -= q.literals + q.match;
      if (!Apply(&w, q)) return false;
    }
    ring[i % kAhead] = {llen, mlen, offset};
  }
  for (u32 i = sequences > kAhead ? sequences - kAhead : 0; i < sequences; ++i)
    if (!Apply(&w, ring[i % kAhead])) return false;
  o->size = w.op - o->data;
  s->repeat[0] = r1;
  s->repeat[1] = r2;
  s->repeat[2] = r3;
  if (ZstdBackBitsLeft(br) != 0) return false;
  i64 rest = w.litEnd - w.lit;
  if (!ZstdOutputReserve(s, rest)) return false;
  if (rest) memcpy(o->data + o->size, w.lit, static_cast<size_t>(rest));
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
