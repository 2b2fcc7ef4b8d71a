#include "NBrotliDictionary.h"
#include "NBrotliState.h"
#include "NCodecCpu.h"
#include "NMatchCopy.h"

namespace {

// One insert-and-copy symbol, split by its cell: length bases and extra bits, and whether the distance
// is implied (the last distance, code 0).
struct Command {
  u32 insertBase;
  u32 copyBase;
  u8 insertExtra;
  u8 copyExtra;
  u8 lastDistance;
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
    t.entries[sym] = {insertBase[insert], copyBase[copy], kInsertExtra[insert], kCopyExtra[copy],
                      static_cast<u8>(cell < 2)};
  }
  return t;
}

const CommandTable kCommands = MakeCommands();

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

// The output as the loop keeps it: locals, not fields behind a pointer that every byte store could alias.
struct Out {
  u8* data;
  i64 size;
  i64 capacity;
};

inline bool Reserve(BrotliStream* s, Out* out, i64 n) {
  if (__builtin_expect(n <= out->capacity - out->size, 1)) return true;
  s->out.size = out->size;
  if (!BrotliOutputReserve(s, n)) return false;
  out->data = s->out.data;
  out->capacity = s->out.capacity;
  return true;
}

__attribute__((always_inline)) inline bool DecodeBody(BrotliStream* s, BrotliMetaBlock* m, i64 length,
                                                      BrotliBitReader* br, Out* out, BrotliBlockSwitch* blocks,
                                                      u32* d, u32* head) {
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
  const bool oneLiteralTree = m->literalTrees == 1;
  const i64 windowLimit = s->windowLimit;
  const u8* lut = kBrotliContextLookup[m->contextModes[lit->type]];
  const u8* litMap = m->literalMap + lit->type * 64;
  const u32* cmdCode = commandCodes[cmd->type];
  const u32 postfix = m->postfix;
  const u32 direct = m->direct;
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
    i64 insert = c.insertBase + BrotliReadBits(br, c.insertExtra);
    // The refill left at least 56 - 15 bits after the symbol: enough for both extras but with the
    // longest codes.
    if (__builtin_expect(c.insertExtra + c.copyExtra > 56 - kBrotliMaxCodeLength, 0)) BrotliRefill(br);
    i64 copy = c.copyBase + BrotliReadBits(br, c.copyExtra);

    // Literals: at most what the meta-block still holds; the command ends with the meta-block.
    i64 take = insert < remaining ? insert : remaining;
    if (take > 0) {
      if (!Reserve(s, out, take)) return false;
      u8* op = out->data + out->size;
      u8 p1 = out->size >= 1 ? op[-1] : 0;
      u8 p2 = out->size >= 2 ? op[-2] : 0;
      i64 i = 0;
      if (oneLiteralTree) {
        // One literal code for every context: no context to compute, three literals per refill while
        // the current block lasts.
        const u32* code = literalCodes[0];
        while (i < take) {
          if (lit->count == 0) SwitchBlock(lit, arena, br);
          i64 run = take - i < lit->count ? take - i : lit->count;
          i64 end = i + run;
          for (; i + 3 <= end; i += 3) {
            BrotliRefill(br);
            op[i] = static_cast<u8>(BrotliReadSymbol(code, br));
            op[i + 1] = static_cast<u8>(BrotliReadSymbol(code, br));
            op[i + 2] = static_cast<u8>(BrotliReadSymbol(code, br));
          }
          for (; i < end; ++i) {
            BrotliRefill(br);
            op[i] = static_cast<u8>(BrotliReadSymbol(code, br));
          }
          lit->count -= static_cast<u32>(run);
        }
      }
      // With context modelling: the run the current block covers, three literals per refill.
      while (i < take) {
        if (lit->count == 0) {
          SwitchBlock(lit, arena, br);
          lut = kBrotliContextLookup[contextModes[lit->type]];
          litMap = literalMap + lit->type * 64;
        }
        i64 run = take - i < lit->count ? take - i : lit->count;
        i64 end = i + run;
        lit->count -= static_cast<u32>(run);
        for (; i + 3 <= end; i += 3) {
          BrotliRefill(br);
          p2 = static_cast<u8>(BrotliReadSymbol(literalCodes[litMap[lut[p1] | lut[256 + p2]]], br));
          op[i] = p2;
          p1 = static_cast<u8>(BrotliReadSymbol(literalCodes[litMap[lut[p2] | lut[256 + p1]]], br));
          op[i + 1] = p1;
          u8 next = static_cast<u8>(BrotliReadSymbol(literalCodes[litMap[lut[p1] | lut[256 + p2]]], br));
          op[i + 2] = next;
          p2 = p1;
          p1 = next;
        }
        for (; i < end; ++i) {
          BrotliRefill(br);
          u8 next = static_cast<u8>(BrotliReadSymbol(literalCodes[litMap[lut[p1] | lut[256 + p2]]], br));
          op[i] = next;
          p2 = p1;
          p1 = next;
        }
      }
      out->size += take;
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
        u32 x = dcode - direct - 16;
        u32 bits = 1 + (x >> (postfix + 1));
        u32 hcode = x >> postfix;
        u32 lcode = x & ((1u << postfix) - 1);
        i64 offset = ((2 + static_cast<i64>(hcode & 1)) << bits) - 4;
        // The refill before the code covers it (at most 15 bits) and these bits (at most 24).
        distance = ((offset + BrotliReadBits(br, bits)) << postfix) + lcode + direct + 1;
      }
    }

    i64 maxDistance = out->size < windowLimit ? out->size : windowLimit;
    if (distance <= maxDistance) {
      if (copy > remaining || !Reserve(s, out, copy)) return false;
      u8* op = out->data + out->size;
      __builtin_prefetch(op - distance);
      CopyMatch(op, static_cast<u64>(distance), copy);
      out->size += copy;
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
      if (n == 0 || n > remaining || !Reserve(s, out, n)) return false;
      memcpy(out->data + out->size, buffer, static_cast<size_t>(n));
      out->size += n;
      remaining -= n;
    }
  }
  return !BrotliOverrun(br);
}

// The loop runs on copies of the bit reader, the output position, the block switches and the last
// distances, written back when it ends: locals whose address goes nowhere stay in registers, where fields
// behind a pointer would be reloaded after every byte stored. It is built twice: once for any x86-64 and
// once with BMI2, whose shifts and masks take the bit reader's variable-width reads in one instruction
// each; the CPU picks.
__attribute__((always_inline)) inline bool DecodeLocal(BrotliStream* s, BrotliMetaBlock* m, i64 length) {
  BrotliBitReader br = s->br;
  Out out = {s->out.data, s->out.size, s->out.capacity};
  BrotliBlockSwitch blocks[3] = {m->blocks[0], m->blocks[1], m->blocks[2]};
  // The last distances as a ring: d[head] the most recent, d[(head - k) & 3] the one k before it.
  u32 d[4] = {s->distances[3], s->distances[2], s->distances[1], s->distances[0]};
  u32 head = 3;
  bool ok = DecodeBody(s, m, length, &br, &out, blocks, d, &head);
  s->br = br;
  s->out.size = out.size;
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
