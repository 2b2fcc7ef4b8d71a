/*
 * Reads what precedes the commands of a compressed meta-block into one BrotliMetaBlock. The
 * block-switch codes of the three categories come first, then the distance parameters, the context
 * modes and maps, and last the prefix codes; sizes of later parts depend on values read earlier,
 * so the order is fixed. The decoding tables share the meta-block's arena and are kept as indexes
 * into it. A failed read leaves its allocations in the struct, where BrotliMetaBlockRelease frees
 * them.
 */
#include "NClasses/NMemory.h"
#include "NBrotliState.h"

namespace {

// Block-count codes: base and extra bits.
const u32 kBlockCountBase[26] = {1,   5,   9,   13,  17,  25,  33,   41,   49,   65,   81,   97,   113,
                                 145, 177, 209, 241, 305, 369, 497, 753, 1265, 2289, 4337, 8433, 16625};
// Base plus extra bits leaves no gaps: symbol 6 covers 33 + 0..7, that is 33 to 40, and symbol 7
// starts at 41.
const u8 kBlockCountExtra[26] = {2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 7, 8, 9, 10, 11, 12, 13, 24};

bool ReadBlockSwitchCodes(BrotliBitReader* br, BrotliBlockSwitch* b, BrotliTableArena* a) {
  b->types = BrotliReadVarLen8(br) + 1;
  b->type = 0;
  b->previous = 1;
  b->count = 1u << 24;  // one type: no meta-block exhausts it
  if (b->types < 2) return !BrotliOverrun(br);
  if (!BrotliReadPrefixCode(br, b->types + 2, a, &b->typeCode) || !BrotliReadPrefixCode(br, 26, a, &b->countCode))
    return false;
  // BrotliReadSymbol does not refill, so the bits of the first count's symbol must be buffered
  // here.
  BrotliRefill(br);
  b->count = BrotliReadBlockCount(a->entries + b->countCode, br);
  return !BrotliOverrun(br);
}

u32* Codes(u32 n) { return static_cast<u32*>(MemAlloc(n * sizeof(u32))); }

}  // namespace

u32 BrotliReadBlockCount(const u32* table, BrotliBitReader* br) {
  u32 sym = BrotliReadSymbol(table, br);
  return kBlockCountBase[sym] + BrotliReadBits(br, kBlockCountExtra[sym]);
}

void BrotliMetaBlockInit(BrotliMetaBlock* m) {
  memset(m, 0, sizeof(*m));
  BrotliArenaInit(&m->arena);
}

// Ends in the initialised state, so the same struct can take another meta-block.
void BrotliMetaBlockRelease(BrotliMetaBlock* m) {
  MemFree(m->contextModes);
  MemFree(m->literalMap);
  MemFree(m->distanceMap);
  MemFree(m->literalCodes);
  MemFree(m->commandCodes);
  MemFree(m->distanceCodes);
  BrotliArenaRelease(&m->arena);
  BrotliMetaBlockInit(m);
}

bool BrotliReadMetaBlockHeader(BrotliStream* s, BrotliMetaBlock* m) {
  BrotliBitReader* br = &s->br;
  BrotliTableArena* a = &m->arena;
  for (int k = 0; k < 3; ++k)
    if (!ReadBlockSwitchCodes(br, &m->blocks[k], a)) return false;
  m->postfix = BrotliReadBits(br, 2);
  m->direct = BrotliReadBits(br, 4) << m->postfix;
  u32 literalTypes = m->blocks[0].types;
  u32 distanceTypes = m->blocks[2].types;
  m->contextModes = static_cast<u8*>(MemAlloc(literalTypes));
  m->literalMap = static_cast<u8*>(MemAlloc(literalTypes * 64));
  m->distanceMap = static_cast<u8*>(MemAlloc(distanceTypes * 4));
  if (!m->contextModes || !m->literalMap || !m->distanceMap) return false;
  for (u32 t = 0; t < literalTypes; ++t) m->contextModes[t] = static_cast<u8>(BrotliReadBits(br, 2));
  m->literalTrees = BrotliReadVarLen8(br) + 1;
  if (!BrotliReadContextMap(br, m->literalTrees, m->literalMap, literalTypes * 64, a)) return false;
  m->distanceTrees = BrotliReadVarLen8(br) + 1;
  if (!BrotliReadContextMap(br, m->distanceTrees, m->distanceMap, distanceTypes * 4, a)) return false;
  u32 commandTypes = m->blocks[1].types;
  m->literalCodes = Codes(m->literalTrees);
  m->commandCodes = Codes(commandTypes);
  m->distanceCodes = Codes(m->distanceTrees);
  if (!m->literalCodes || !m->commandCodes || !m->distanceCodes) return false;
  for (u32 i = 0; i < m->literalTrees; ++i)
    if (!BrotliReadPrefixCode(br, 256, a, &m->literalCodes[i])) return false;
  for (u32 i = 0; i < commandTypes; ++i)
    if (!BrotliReadPrefixCode(br, 704, a, &m->commandCodes[i])) return false;
  // With postfix 2 and 5 read for direct, direct is 5 << 2 = 20 and the alphabet has 16 + 20 + 192
  // = 228 symbols.
  u32 distanceAlphabet = 16 + m->direct + (48u << m->postfix);
  for (u32 i = 0; i < m->distanceTrees; ++i)
    if (!BrotliReadPrefixCode(br, distanceAlphabet, a, &m->distanceCodes[i])) return false;
  // The plain bit reads above are not checked one by one; input that ended early is caught here.
  return !BrotliOverrun(br);
}
