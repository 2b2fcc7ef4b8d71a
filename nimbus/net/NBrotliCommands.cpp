#include "NBrotliDictionary.h"
#include "NBrotliState.h"
#include "NCodecCpu.h"
#include "NMatchCopy.h"

namespace {

// One insert-and-copy symbol, split by its cell: length bases and extra bits, and whether the distance
// is implied (the last distance, code 0). Eight bytes, so an entry is one scaled load away.
struct Command {
  u16 insertBase;
  u16 copyBase;
  u8 insertExtra;
  u8 copyExtra;
  u8 lastDistance;
  u8 unused;
};

const u8 kInsertExtra[24] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 12, 14, 24};
const u8 kCopyExtra[24] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 24};

struct CommandTable {
  Command entries[704];
};

// The bases follow from the extra bits: each is the previous base plus 2^(previous extra bits), from 0
// for insert lengths and 2 for copy lengths.
CommandTable MakeCommands() {
  static const u8 kCellInsert[11] = {0, 0, 0, 0, 8, 8, 0, 16, 8, 16, 16};
  static const u8 kCellCopy[11] = {0, 8, 0, 8, 0, 8, 16, 0, 16, 8, 16};
  u32 insertBase[24], copyBase[24];
  insertBase[0] = 0;
  copyBase[0] = 2;
  for (int i = 1; i < 24; ++i) {
    insertBase[i] = insertBase[i - 1] + (1u << kInsertExtra[i - 1]);
    copyBase[i] = copyBase[i - 1] + (1u << kCopyExtra[i - 1]);
  }
  CommandTable t;
  for (int sym = 0; sym < 704; ++sym) {
    int cell = sym >> 6;
    int insert = kCellInsert[cell] + ((sym >> 3) & 7);
    int copy = kCellCopy[cell] + (sym & 7);
    t.entries[sym] = {static_cast<u16>(insertBase[insert]), static_cast<u16>(copyBase[copy]), kInsertExtra[insert],
                      kCopyExtra[copy], static_cast<u8>(cell < 2), 0};
  }
  return t;
}

const CommandTable kCommands = MakeCommands();

// A distance code past the direct ones: distance = base + (bits read << NPOSTFIX).
struct DistanceCode {
  u32 base;
  u32 bits;
};

struct DistanceCodes {
  DistanceCode codes[48 << 3];
};

// The meta-block's codes past the direct ones, worked out once rather than per distance.
void MakeDistanceCodes(u32 postfix, u32 direct, DistanceCodes* t) {
  for (u32 x = 0; x < (48u << postfix); ++x) {
    u32 bits = 1 + (x >> (postfix + 1));
    u32 hcode = x >> postfix;
    u32 lcode = x & ((1u << postfix) - 1);
    u64 offset = ((2 + u64{hcode & 1}) << bits) - 4;
    t->codes[x] = {static_cast<u32>((offset << postfix) + lcode + direct + 1), bits};
  }
}

__attribute__((always_inline)) inline void SwitchBlock(BrotliBlockSwitch* b, const u32* arena, BrotliBitReader* br) {
  if (b->types < 2) {
    b->count = 1u << 24;
    return;
  }
  BrotliRefill(br);
  u32 sym = BrotliReadSymbol(arena + b->typeCode, br);
  u32 t = sym == 0 ? b->previous : sym == 1 ? b->type + 1 : sym - 2;
  if (t >= b->types) t -= b->types;
  b->previous = b->type;
  b->type = t;
  BrotliRefill(br);
  // A copy goes out to the block-count reader, so the caller's reader never escapes and stays in registers.
  BrotliBitReader copy = *br;
  b->count = BrotliReadBlockCount(arena + b->countCode, &copy);
  *br = copy;
}

// The literal code of each context for the current literal block type, so a literal takes one load less.
// Null when every context of the type maps to one code: the literals then need no context, so they do
// not wait for the bytes before them, which after a copy may still be on their way from far back in the
// window.
inline const u32* SelectContextCodes(const u32* const* literalCodes, const u8* map, const u32** contextCodes) {
  u64 first = map[0] * 0x0101010101010101ull;
  u64 differ = 0;
  for (int i = 0; i < 64; i += 8) {
    u64 v;
    memcpy(&v, map + i, 8);
    differ |= v ^ first;
  }
  if (!differ) return literalCodes[map[0]];
  for (int i = 0; i < 64; ++i) contextCodes[i] = literalCodes[map[i]];
  return nullptr;
}

__attribute__((always_inline)) inline void DecodeLiteralsOneCode(const u32* code, BrotliBitReader* br, u8* op,
                                                                 i64 n) {
  i64 i = 0;
  for (; i + 3 <= n; i += 3) {
    BrotliRefill(br);
    op[i] = static_cast<u8>(BrotliReadSymbol(code, br));
    op[i + 1] = static_cast<u8>(BrotliReadSymbol(code, br));
    op[i + 2] = static_cast<u8>(BrotliReadSymbol(code, br));
  }
  for (; i < n; ++i) {
    BrotliRefill(br);
    op[i] = static_cast<u8>(BrotliReadSymbol(code, br));
  }
}

// n literals with context modelling; p1 and p2 are the two bytes before op (zero before the stream's start).
__attribute__((always_inline)) inline void DecodeLiteralsInContext(const u32* const* contextCodes, const u8* lut,
                                                                   BrotliBitReader* br, u8* op, i64 n, u8 p1,
                                                                   u8 p2) {
  i64 i = 0;
  for (; i + 3 <= n; i += 3) {
    BrotliRefill(br);
    p2 = static_cast<u8>(BrotliReadSymbol(contextCodes[lut[p1] | lut[256 + p2]], br));
    op[i] = p2;
    p1 = static_cast<u8>(BrotliReadSymbol(contextCodes[lut[p2] | lut[256 + p1]], br));
    op[i + 1] = p1;
    u8 next = static_cast<u8>(BrotliReadSymbol(contextCodes[lut[p1] | lut[256 + p2]], br));
    op[i + 2] = next;
    p2 = p1;
    p1 = next;
  }
  for (; i < n; ++i) {
    BrotliRefill(br);
    u8 next = static_cast<u8>(BrotliReadSymbol(contextCodes[lut[p1] | lut[256 + p2]], br));
    op[i] = next;
    p2 = p1;
    p1 = next;
  }
}

__attribute__((always_inline)) inline bool DecodeBody(BrotliStream* s, BrotliMetaBlock* m, i64 length,
                                                      BrotliBitReader* br, i64* outSize, BrotliBlockSwitch* blocks,
                                                      u32* d, u32* head) {
  // The whole meta-block's output is reserved up front: a valid meta-block makes exactly `length` bytes,
  // so every write below needs only the check against what the meta-block has left, and the copies may
  // run past it into the slack.
  if (!BrotliOutputReserve(s, length)) return false;
  u8* const data = s->out.data;
  i64 size = *outSize;
  const u32* arena = m->arena.entries;
  const u32* literalCodes[256];
  const u32* commandCodes[256];
  const u32* distanceCodes[256];
  for (u32 i = 0; i < m->literalTrees; ++i) literalCodes[i] = arena + m->literalCodes[i];
  for (u32 i = 0; i < m->blocks[1].types; ++i) commandCodes[i] = arena + m->commandCodes[i];
  for (u32 i = 0; i < m->distanceTrees; ++i) distanceCodes[i] = arena + m->distanceCodes[i];
  BrotliBlockSwitch* lit = &blocks[0];
  BrotliBlockSwitch* cmd = &blocks[1];
  BrotliBlockSwitch* dst = &blocks[2];
  const u8* contextModes = m->contextModes;
  const u8* literalMap = m->literalMap;
  const u8* distanceMap = m->distanceMap;
  const i64 windowLimit = s->windowLimit;
  const u8* lut = kBrotliContextLookup[m->contextModes[lit->type]];
  const u32* contextCodes[64];
  const u32* oneCode = SelectContextCodes(literalCodes, literalMap + lit->type * 64, contextCodes);
  const u32* cmdCode = commandCodes[cmd->type];
  const u32 postfix = m->postfix;
  const u32 direct = m->direct;
  DistanceCodes farCodes;
  MakeDistanceCodes(postfix, direct, &farCodes);
  i64 remaining = length;

  while (remaining > 0) {
    // Bits read past the input's end are zeros and the reader stays overrun: a command built from them
    // is still bounds-checked like any other, and this check (or the final one) fails the call.
    if (BrotliOverrun(br)) return false;
    if (cmd->count == 0) {
      SwitchBlock(cmd, arena, br);
      cmdCode = commandCodes[cmd->type];
    }
    cmd->count--;
    BrotliRefill(br);
    // One refill covers the symbol (at most 15 bits) and its insert extra bits (at most 24).
    const Command& c = kCommands.entries[BrotliReadSymbol(cmdCode, br)];
    i64 insert = c.insertBase + BrotliTakeBits(br, c.insertExtra);
    // The refill left at least 56 - 15 bits after the symbol: enough for both extras but with the
    // longest codes.
    if (__builtin_expect(c.insertExtra + c.copyExtra > 56 - kBrotliMaxCodeLength, 0)) BrotliRefill(br);
    i64 copy = c.copyBase + BrotliTakeBits(br, c.copyExtra);

    // Literals: at most what the meta-block still holds; the command ends with the meta-block.
    if (insert > 0) {
      i64 take = insert < remaining ? insert : remaining;
      u8* op = data + size;
      i64 i = 0;
      while (i < take) {
        if (lit->count == 0) {
          SwitchBlock(lit, arena, br);
          lut = kBrotliContextLookup[contextModes[lit->type]];
          oneCode = SelectContextCodes(literalCodes, literalMap + lit->type * 64, contextCodes);
        }
        i64 run = take - i < lit->count ? take - i : lit->count;
        lit->count -= static_cast<u32>(run);
        if (oneCode) {
          DecodeLiteralsOneCode(oneCode, br, op + i, run);
        } else {
          i64 at = size + i;
          u8 p1 = at >= 1 ? op[i - 1] : 0;
          u8 p2 = at >= 2 ? op[i - 2] : 0;
          DecodeLiteralsInContext(contextCodes, lut, br, op + i, run, p1, p2);
        }
        i += run;
      }
      size += take;
      remaining -= take;
      if (remaining == 0) break;
    }

    // Distance.
    i64 distance;
    bool fromLast = false;
    if (c.lastDistance) {
      distance = d[*head];
      fromLast = true;
    } else {
      if (dst->count == 0) SwitchBlock(dst, arena, br);
      dst->count--;
      u32 ctx = copy > 4 ? 3 : static_cast<u32>(copy - 2);
      const u32* code = distanceCodes[distanceMap[dst->type * 4 + ctx]];
      BrotliRefill(br);
      u32 dcode = BrotliReadSymbol(code, br);
      if (dcode < 16) {
        static const i8 kDelta[6] = {-1, 1, -2, 2, -3, 3};
        if (dcode == 0) {
          distance = d[*head];
          fromLast = true;
        } else if (dcode < 4) {
          distance = d[(*head - dcode) & 3];
        } else {
          distance = static_cast<i64>(d[(*head - (dcode < 10 ? 0 : 1)) & 3]) + kDelta[(dcode - 4) % 6];
          if (distance < 1) return false;
        }
      } else if (dcode < 16 + direct) {
        distance = dcode - 15;
      } else {
        // The refill before the code covers it (at most 15 bits) and these bits (at most 24).
        const DistanceCode& dc = farCodes.codes[dcode - 16 - direct];
        distance = static_cast<i64>(dc.base) + (static_cast<i64>(BrotliTakeBits(br, dc.bits)) << postfix);
      }
    }

    i64 maxDistance = size < windowLimit ? size : windowLimit;
    if (distance <= maxDistance) {
      if (copy > remaining) return false;
      CopyMatch(data + size, static_cast<u64>(distance), copy);
      size += copy;
      remaining -= copy;
      if (!fromLast) {
        *head = (*head + 1) & 3;
        d[*head] = static_cast<u32>(distance);
      }
    } else {
      // A static dictionary reference: the word index past the window picks the word and its transform.
      if (copy < kBrotliMinWordLength || copy > kBrotliMaxWordLength) return false;
      int bits = kBrotliDictionaryBits[copy];
      i64 index = distance - maxDistance - 1;
      i64 word = index & ((1 << bits) - 1);
      i64 transform = index >> bits;
      if (bits == 0 || transform >= kBrotliTransformCount) return false;
      u8 buffer[kBrotliMaxTransformedLength];
      int n = BrotliTransformWord(buffer, kBrotliDictionary + kBrotliDictionaryOffset[copy] + word * copy,
                                  static_cast<int>(copy), static_cast<int>(transform));
      if (n == 0 || n > remaining) return false;
      memcpy(data + size, buffer, static_cast<size_t>(n));
      size += n;
      remaining -= n;
    }
  }
  *outSize = size;
  return !BrotliOverrun(br);
}

// The loop runs on copies of the bit reader, the output position, the block switches and the last
// distances, written back when it ends: locals whose address goes nowhere stay in registers, where fields
// behind a pointer would be reloaded after every byte stored. It is built twice: once for any x86-64 and
// once with BMI2, whose shifts and masks take the bit reader's variable-width reads in one instruction
// each; the CPU picks.
__attribute__((always_inline)) inline bool DecodeLocal(BrotliStream* s, BrotliMetaBlock* m, i64 length) {
  BrotliBitReader br = s->br;
  i64 size = s->out.size;
  BrotliBlockSwitch blocks[3] = {m->blocks[0], m->blocks[1], m->blocks[2]};
  // The last distances as a ring: d[head] the most recent, d[(head - k) & 3] the one k before it.
  u32 d[4] = {s->distances[3], s->distances[2], s->distances[1], s->distances[0]};
  u32 head = 3;
  bool ok = DecodeBody(s, m, length, &br, &size, blocks, d, &head);
  s->br = br;
  s->out.size = size;
  for (int i = 0; i < 3; ++i) m->blocks[i] = blocks[i];
  for (u32 k = 0; k < 4; ++k) s->distances[k] = d[(head - k) & 3];
  return ok;
}

bool DecodePlain(BrotliStream* s, BrotliMetaBlock* m, i64 length) { return DecodeLocal(s, m, length); }

#if CODEC_HAS_BMI2_PATH
__attribute__((target("bmi2"))) bool DecodeBmi2(BrotliStream* s, BrotliMetaBlock* m, i64 length) {
  return DecodeLocal(s, m, length);
}
#endif

}  // namespace

bool BrotliDecodeCommands(BrotliStream* s, BrotliMetaBlock* m, i64 length) {
#if CODEC_HAS_BMI2_PATH
  if (CodecCpuHasBmi2()) return DecodeBmi2(s, m, length);
#endif
  return DecodePlain(s, m, length);
}
