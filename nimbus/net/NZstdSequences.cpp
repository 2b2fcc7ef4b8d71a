#include "NCodecCpu.h"
#include "NMatchCopy.h"
#include "NZstdFrameState.h"

namespace {

// The current cell of one FSE state.
struct SeqState {
  const ZstdSeqCell* cell;
};

inline void InitState(SeqState* st, const ZstdFseTable* t, ZstdBackReader* br) {
  st->cell = t->cells + ZstdBackRead(br, static_cast<u32>(t->accuracyLog));
}

inline void Update(SeqState* st, ZstdBackReader* br) {
  const ZstdSeqCell* c = st->cell;
  st->cell = c + c->step + ZstdBackRead(br, c->bits);
}

// Where the sequences are written. The write position stays in a local and chunks are written past it,
// which the output's slack absorbs; the literals buffer has the same kind of slack. The literals left are
// a count: one compare and one subtraction, with no end pointer to keep in a register.
//
// reach is how far back a match may start without further checks: the least of the window and the
// output since the frame's start, as last worked out. The output only grows, so a smaller offset stays
// valid; a larger one is checked against the frame's start and the window afresh, which moves reach up.
// Once the output since the frame's start passes the window, reach is the window and the one compare is
// the whole check.
struct Writer {
  ZstdFrameState* s;
  u8* op;
  u8* oend;
  const u8* lit;
  u64 litLeft;
  u64 reach;
  const u8* frame;
  u64 window;
};

// Makes room for need more bytes past size. Out of line, and given no pointer into the writer, so the
// writer's fields stay in registers.
__attribute__((noinline)) bool GrowOutput(ZstdFrameState* s, i64 size, i64 need) {
  s->out.size = size;
  return ZstdOutputReserve(s, need);
}

// A sequence whose literals are under 32 bytes and whose match, from at least 16 bytes back, is under
// 16 * kMatchMoves bytes: whole 16-byte moves, in order, so a match reads what it has just written.
template <int kMatchMoves>
inline void FixedMoves(u8* op, const u8* lit, u64 literals, u64 offset) {
  static_assert(kMatchMoves == 2 || kMatchMoves == 4, "two or four moves");
  Copy16(op, lit);
  Copy16(op + 16, lit + 16);
  op += literals;
  Copy16(op, op - offset);
  Copy16(op + 16, op + 16 - offset);
  if constexpr (kMatchMoves == 4) {
    Copy16(op + 32, op + 32 - offset);
    Copy16(op + 48, op + 48 - offset);
  }
}

// The new reach when a match at op may start offset bytes back, else 0 (offset 0 never may). Out of line
// and given no pointer into the writer, as GrowOutput: it is needed only while the output since the
// frame's start is shorter than the window, and then only for offsets beyond reach.
__attribute__((noinline)) u64 Reach(const u8* frame, u64 window, const u8* op, u64 offset) {
  u64 produced = static_cast<u64>(op - frame);
  if (offset - 1 >= produced || offset > window) return 0;
  return produced < window ? produced : window;
}

// Copies one sequence's literals, then its match.
inline bool Apply(Writer* w, u64 literals, u64 match, u64 offset) {
  if (__builtin_expect(literals > w->litLeft, 0)) return false;
  i64 need = static_cast<i64>(literals + match);
  if (__builtin_expect(need > w->oend - w->op, 0)) {
    NCodecOutput* o = &w->s->out;
    if (!GrowOutput(w->s, w->op - o->data, need)) return false;
    w->op = o->data + o->size;
    w->oend = o->data + o->capacity;
    w->frame = o->data + w->s->frameStart;
  }
  u8* op = w->op;
  const u8* lit = w->lit;
  if (__builtin_expect(offset - 1 >= w->reach, 0)) {
    u64 reach = Reach(w->frame, w->window, op + literals, offset);
    if (!reach) return false;
    w->reach = reach;
  }
  w->lit = lit + literals;
  w->litLeft -= literals;
  w->op = op + literals + match;
  // Nearly every sequence has both runs under 32 bytes and a match source at least 16 bytes back: two
  // fixed pairs of 16-byte moves behind two compares that seldom change direction. The moves write up to 32
  // bytes past the sequence, which the output's slack absorbs (the room check above covers the rest),
  // and read up to 32 bytes past the literals, which the literals buffer's slack covers.
  if (__builtin_expect((literals | match) < 32, 1) && __builtin_expect(offset >= 16, 1)) {
    FixedMoves<2>(op, lit, literals, offset);
    return true;
  }
  // Next most common in text and programs: a match of 32 to 63 bytes. Four fixed moves for it rather than
  // the copy loop, whose exit after one or two turns is hard to predict. They write up to 32 bytes past
  // the sequence, which the slack absorbs as above.
  if (__builtin_expect(((literals >> 5) | (match >> 6) | (offset < 16)) == 0, 1)) {
    FixedMoves<4>(op, lit, literals, offset);
    return true;
  }
  ShortWildCopy16(op, lit, static_cast<i64>(literals));
  op += literals;
  CopyMatch(op, offset, static_cast<i64>(match));
  return true;
}

struct Repeats {
  u64 r1, r2, r3;
};

// The actual offset of an offset value, updating the repeat offsets.
inline u64 ResolveOffset(Repeats* r, u64 ofv, u64 llen) {
  if (__builtin_expect(ofv > 3, 1)) {
    r->r3 = r->r2;
    r->r2 = r->r1;
    r->r1 = ofv - 3;
    return ofv - 3;
  }
  u64 idx = ofv - 1 + (llen == 0);
  if (idx == 0) return r->r1;
  u64 offset = idx == 1 ? r->r2 : idx == 2 ? r->r3 : r->r1 - 1;
  if (idx != 1) r->r3 = r->r2;
  r->r2 = r->r1;
  r->r1 = offset;
  return offset;
}

struct Sequence {
  u64 literals;
  u64 match;
  u64 offset;
};

// Decodes one sequence near the stream's start. Reloads take at most 8 bytes each; the last sequence
// has no state updates.
__attribute__((always_inline)) inline bool DecodeNear(SeqState* ll, SeqState* ml, SeqState* of, ZstdBackReader* br,
                                                       Repeats* rep, bool last, Sequence* q) {
  ZstdBackReload(br);
  const ZstdSeqCell lc = *ll->cell;
  const ZstdSeqCell mc = *ml->cell;
  const ZstdSeqCell oc = *of->cell;
  if ((lc.extra | mc.extra | oc.extra) & 0x80) return false;
  u64 ofv = oc.base + ZstdBackRead(br, oc.extra);
  if (oc.extra + mc.extra + lc.extra > 56) ZstdBackReload(br);
  u64 mlen = mc.base + ZstdBackRead(br, mc.extra);
  u64 llen = lc.base + ZstdBackRead(br, lc.extra);
  if (!last) {
    ZstdBackReload(br);
    Update(ll, br);
    Update(ml, br);
    Update(of, br);
  }
  if (ZstdBackBitsLeft(br) < 0) return false;
  *q = {llen, mlen, ResolveOffset(rep, ofv, llen)};
  return true;
}

// The reader of the fast loops, which run only while more than 24 bytes of the stream lie before the
// container, so no reload reaches the start. It counts the bits left in the container rather than those
// taken: a read is then a subtraction, a shift and a mask (one instruction each with BMI2).
struct FastBits {
  u64 container;
  u64 left;  // 0 to 64
  const u8* ptr;
};

inline FastBits FastFrom(const ZstdBackReader* br) { return {br->container, 64 - u64{br->consumed}, br->ptr}; }
inline void FastTo(const FastBits* f, ZstdBackReader* br) {
  br->container = f->container;
  br->consumed = static_cast<u32>(64 - f->left);
  br->ptr = f->ptr;
}

inline u64 FastRead(FastBits* f, u32 n) {
  f->left -= n;
  return (f->container >> (f->left & 63)) & ((u64{1} << n) - 1);
}

// Afterwards at least 57 bits are left.
inline void FastReload(FastBits* f) {
  u64 taken = 64 - f->left;
  f->ptr -= taken >> 3;
  f->left = 64 - (taken & 7);
  f->container = ZstdLoad64(f->ptr);
}

inline void FastUpdate(SeqState* st, FastBits* f) {
  const ZstdSeqCell* c = st->cell;
  st->cell = c + c->step + FastRead(f, c->bits);
}

// One sequence with one reload when its extra bits and the state updates fit the 57 bits a reload
// leaves, as they nearly always do: fitExtra is 57 less the state bits. Otherwise, and for a code outside
// its kind's alphabet (whose extra count, kZstdBadCode, passes any limit), the careful form below, with
// one or two more reloads.
__attribute__((always_inline)) inline bool DecodeFast(SeqState* ll, SeqState* ml, SeqState* of, FastBits* f,
                                                       u32 fitExtra, Repeats* rep, Sequence* q) {
  FastReload(f);
  // The cells' fields are read where they are used rather than copied up front: fewer values are live at
  // once, which leaves the newest offset a register instead of a trip through the stack.
  const ZstdSeqCell* lc = ll->cell;
  const ZstdSeqCell* mc = ml->cell;
  const ZstdSeqCell* oc = of->cell;
  u32 extra = oc->extra + mc->extra + lc->extra;
  if (__builtin_expect(extra > fitExtra, 0)) {
    if ((lc->extra | mc->extra | oc->extra) & 0x80) return false;
    u64 ofv = oc->base + FastRead(f, oc->extra);
    if (extra > 56) FastReload(f);
    u64 mlen = mc->base + FastRead(f, mc->extra);
    u64 llen = lc->base + FastRead(f, lc->extra);
    FastReload(f);
    FastUpdate(ll, f);
    FastUpdate(ml, f);
    FastUpdate(of, f);
    *q = {llen, mlen, ResolveOffset(rep, ofv, llen)};
    return true;
  }
  u64 ofv = oc->base + FastRead(f, oc->extra);
  u64 mlen = mc->base + FastRead(f, mc->extra);
  u64 llen = lc->base + FastRead(f, lc->extra);
  FastUpdate(ll, f);
  FastUpdate(ml, f);
  FastUpdate(of, f);
  *q = {llen, mlen, ResolveOffset(rep, ofv, llen)};
  return true;
}

// How many sequences the fast loops may decode before looking at the stream's position again: one takes
// at most 89 bits (31 + 16 + 16 extra, 9 + 9 + 8 state), so the container moves back at most 12 bytes,
// and the reloads stay clear of the stream's start while the position stays above farEnough. Counting
// them out keeps the position test and the sequence count out of the loop's registers.
constexpr i64 kMostBytesPerSequence = 12;

inline u32 FastRun(const FastBits* f, const u8* farEnough, u32 remaining) {
  if (f->ptr <= farEnough) return 0;
  i64 n = (f->ptr - farEnough + kMostBytesPerSequence - 1) / kMostBytesPerSequence;
  return n < remaining ? static_cast<u32>(n) : remaining;
}

// Sequences are decoded a few ahead of their execution, and each one's match source is prefetched when it
// is decoded: with a large window the source is usually far behind and not in cache. At high levels a
// sequence is short (a few literals and a match of about a dozen bytes), so a few sequences take less time
// than a far source takes to arrive: sixteen ahead were 1-18 % faster than eight on the high-level
// benchmark rows, four were slower and thirty-two no better. A power of two keeps the ring's index a mask.
constexpr u32 kAhead = 16;
// Up to this window the sources mostly stay in cache, and decoding ahead costs more than it saves.
constexpr u64 kPrefetchWindow = u64{4} << 20;

__attribute__((always_inline)) inline bool ExecuteBody(ZstdFrameState* s, ZstdBackReader* stream, u32 sequences,
                                                       const u8* lit, const u8* litEnd) {
  // A local copy of the reader, so that output stores cannot alias it.
  ZstdBackReader local = *stream;
  ZstdBackReader* br = &local;
  SeqState ll, of, ml;
  ZstdBackReload(br);
  InitState(&ll, &s->literalLengths, br);
  InitState(&of, &s->offsets, br);
  InitState(&ml, &s->matchLengths, br);
  NCodecOutput* o = &s->out;
  u64 produced = static_cast<u64>(o->size - s->frameStart);
  u64 reach = produced < s->windowSize ? produced : s->windowSize;
  Writer w = {s,     o->data + o->size, o->data + o->capacity, lit, static_cast<u64>(litEnd - lit),
              reach, o->data + s->frameStart, s->windowSize};
  Repeats rep = {s->repeat[0], s->repeat[1], s->repeat[2]};
  u32 i = 0;
  const u32 fitExtra = 57 - static_cast<u32>(s->literalLengths.accuracyLog + s->offsets.accuracyLog +
                                              s->matchLengths.accuracyLog);
  const u8* farEnough = br->base + 24;
  FastBits f = FastFrom(br);
  if (s->windowSize <= kPrefetchWindow) {
    while (u32 n = FastRun(&f, farEnough, sequences - 1 - i)) {
      i += n;
      do {
        Sequence q;
        if (!DecodeFast(&ll, &ml, &of, &f, fitExtra, &rep, &q) || !Apply(&w, q.literals, q.match, q.offset))
          return false;
      } while (--n);
    }
  }
  Sequence ring[kAhead];
  // Where the next decoded sequence will start, from the frame's start, counting the output of those
  // decoded but not yet executed. The prefetch address is only a hint: worked out in integers, it may
  // point anywhere for a hostile stream, which a prefetch tolerates.
  u64 next = static_cast<u64>(w.op - w.frame);
  auto prefetchSource = [&](const Sequence& q) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(w.frame) + next + q.literals -
                                                     q.offset));
    next += q.literals + q.match;
  };
  // The ring is filled first; after that each turn executes the oldest sequence and decodes the next one
  // into its slot. Executing first lets the decode go straight into the slot, with no copy of it held
  // across the execution, and the slot is a pointer that wraps rather than an index taken from the
  // count: fewer values are live at once, and the loop ran 4-6 % faster on the high-level rows.
  u32 first = i;
  for (; i - first < kAhead && i + 1 < sequences && f.ptr > farEnough; ++i) {
    if (!DecodeFast(&ll, &ml, &of, &f, fitExtra, &rep, &ring[i % kAhead])) return false;
    prefetchSource(ring[i % kAhead]);
  }
  Sequence* slot = &ring[i % kAhead];
  while (u32 n = FastRun(&f, farEnough, sequences - 1 - i)) {
    i += n;
    do {
      if (!Apply(&w, slot->literals, slot->match, slot->offset)) return false;
      if (!DecodeFast(&ll, &ml, &of, &f, fitExtra, &rep, slot)) return false;
      prefetchSource(*slot);
      slot = slot + 1 == ring + kAhead ? ring : slot + 1;
    } while (--n);
  }
  for (u32 k = i - first > kAhead ? i - kAhead : first; k < i; ++k)
    if (!Apply(&w, ring[k % kAhead].literals, ring[k % kAhead].match, ring[k % kAhead].offset)) return false;
  FastTo(&f, br);
  for (; i < sequences; ++i) {
    Sequence q;
    if (!DecodeNear(&ll, &ml, &of, br, &rep, i + 1 == sequences, &q) ||
        !Apply(&w, q.literals, q.match, q.offset))
      return false;
  }
  u64 r1 = rep.r1, r2 = rep.r2, r3 = rep.r3;
  o->size = w.op - o->data;
  s->repeat[0] = r1;
  s->repeat[1] = r2;
  s->repeat[2] = r3;
  if (ZstdBackBitsLeft(br) != 0) return false;
  i64 rest = static_cast<i64>(w.litLeft);
  if (!ZstdOutputReserve(s, rest)) return false;
  if (rest) memcpy(o->data + o->size, w.lit, static_cast<size_t>(rest));
  o->size += rest;
  return true;
}

// The loop built twice: once for any x86-64 and once with BMI2's shifts, which take the bit reader's
// variable shifts in fewer instructions; the CPU picks.
bool ExecutePlain(ZstdFrameState* s, ZstdBackReader* br, u32 sequences, const u8* lit, const u8* litEnd) {
  return ExecuteBody(s, br, sequences, lit, litEnd);
}

#if CODEC_HAS_BMI2_PATH
__attribute__((target("bmi2"))) bool ExecuteBmi2(ZstdFrameState* s, ZstdBackReader* br, u32 sequences,
                                                 const u8* lit, const u8* litEnd) {
  return ExecuteBody(s, br, sequences, lit, litEnd);
}
#endif

bool Execute(ZstdFrameState* s, ZstdBackReader* br, u32 sequences, const u8* lit, const u8* litEnd) {
#if CODEC_HAS_BMI2_PATH
  if (CodecCpuHasBmi2()) return ExecuteBmi2(s, br, sequences, lit, litEnd);
#endif
  return ExecutePlain(s, br, sequences, lit, litEnd);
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
