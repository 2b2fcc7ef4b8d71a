#include "NJsonReader.h"

#include <emmintrin.h>
#include <string.h>

#include "NDecimalToDouble.h"
#include "NMemory.h"
#include "NUtfConvert.h"

// The parser keeps its own stack of open containers instead of recursing: every element and member is
// pushed on one scratch byte stack and moved into its container's block, sized exactly, when the
// container closes. Every block of a tree (containers, strings, names) comes from one arena of large
// chunks, so a document costs a few allocations instead of one per string; the root's block sits behind
// a pointer to the arena, which is how JsonFree finds it. On any error the arena goes.
//
// The scratch stack is sized from the text once, and a container that fills most of it (typically the
// root, or the one large array of a document) does not get a copy: the scratch block itself joins the
// arena with the records in place and a new stack takes over the few records below them. A large document
// therefore costs its own size and little more, instead of the stack, its regrowths and a copy of it.

namespace {

constexpr u64 kScratchStart = 256;
// Scratch bytes per byte of text to begin with: an array of short numbers needs about 3.6 (24-byte records
// for 6 to 7 bytes of text each); denser text grows the stack by half at a time.
constexpr u64 kScratchPerTextByte = 4;
constexpr u64 kScratchHintLargest = static_cast<u64>(1) << 30;
// A container's records of at least this size, holding at least three quarters of the stack, are handed
// over with the stack's block instead of being copied.
constexpr u64 kHandOverMin = 64 * 1024;
constexpr u64 kMaxStringLength = 0x7FFFFFFF;  // 2^31 - 1 and above is refused
constexpr u64 kMaxBlockBytes = static_cast<u64>(1) << 48;

struct Frame {
  i32 type;  // kJsonArray or kJsonObject
  u64 start;  // scratch offset of the first record pushed by this container
  u64 count;
  char* name;  // member name waiting for its value
  u64 nameLength;
};

// A chunk of the arena: the newest chunk links to the one before it.
struct ArenaChunk {
  ArenaChunk* previous;
  u64 size;
  u64 used;
};

// Chunks stay below the size at which the C heap maps fresh pages for a block, so that parsing document
// after document reuses warm memory instead of faulting new pages in every time.
constexpr u64 kChunkFirst = 4096 - sizeof(ArenaChunk);
constexpr u64 kChunkLargest = 65536 - sizeof(ArenaChunk);
// The scratch stack's block: a chunk header, then a pointer-sized slot (where the root's arena pointer goes
// when the root's records are handed over in place), then the stack's bytes.
constexpr u64 kScratchHeader = sizeof(ArenaChunk) + sizeof(ArenaChunk*);

struct Context {
  const char* p;
  // The text is known to reach up to here (exclusive): bytes before it are the text's, the NUL at most
  // the last of them, and textEndFound says that NUL has been seen.
  const char* readable;
  bool textEndFound;
  ArenaChunk* arena;
  u64 nextChunk;
  ArenaChunk* scratchBlock;  // null until the first push
  u8* scratch;               // the stack's bytes in scratchBlock
  u64 capacity;
  u64 length;
  u64 scratchHint;  // the first capacity, from the text's length
  u8* rootSlot;     // the slot before the root's records when they were handed over in place
  Frame* frames;
  i32 depth;
  i32 frameCapacity;
  bool outOfMemory;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void SkipSpace(Context* c) {
  while (IsSpace(*c->p)) c->p++;
}

void MakeNull(NJsonValue* v) {
  v->u.items = nullptr;
  v->count = 0;
  v->type = kJsonNull;
}

// n bytes (8-aligned) from the arena; null on failure.
void* ArenaAlloc(Context* c, u64 n) {
  n = (n + 7) & ~static_cast<u64>(7);
  ArenaChunk* a = c->arena;
  if (!a || a->size - a->used < n) {
    if (n > kMaxBlockBytes) return nullptr;
    u64 size = c->nextChunk ? c->nextChunk : kChunkFirst;
    c->nextChunk = size * 2 + sizeof(ArenaChunk) < kChunkLargest ? size * 2 + sizeof(ArenaChunk) : kChunkLargest;
    if (size < n) size = n;
    ArenaChunk* fresh = static_cast<ArenaChunk*>(MemAlloc(sizeof(ArenaChunk) + size));
    if (!fresh) return nullptr;
    fresh->size = size;
    fresh->used = 0;
    if (a && n > a->size / 2 && a->size - a->used > n / 4) {
      // A large block gets a chunk of its own behind the current one, which keeps its free room.
      fresh->previous = a->previous;
      a->previous = fresh;
      fresh->used = n;
      return reinterpret_cast<u8*>(fresh + 1);
    }
    fresh->previous = a;
    c->arena = a = fresh;
  }
  void* r = reinterpret_cast<u8*>(a + 1) + a->used;
  a->used += n;
  return r;
}

void FreeArena(ArenaChunk* a) {
  while (a) {
    ArenaChunk* previous = a->previous;
    MemFree(a);
    a = previous;
  }
}

// Room for n more bytes on the scratch stack; null (and the out-of-memory flag) on failure.
u8* Reserve(Context* c, u64 n) {
  if (c->outOfMemory) return nullptr;
  if (n > ~static_cast<u64>(0) - c->length) {
    c->outOfMemory = true;
    return nullptr;
  }
  u64 need = c->length + n;
  if (need > c->capacity) {
    u64 cap = c->capacity ? c->capacity : c->scratchHint;
    while (cap < need) {
      u64 grown = cap + cap / 2;
      cap = grown < cap ? need : grown;  // growing by half would overflow: take exactly the need
    }
    void* p = cap <= ~static_cast<u64>(0) - kScratchHeader ? MemRealloc(c->scratchBlock, kScratchHeader + cap) : nullptr;
    if (!p && !c->scratchBlock && cap > need && need <= kScratchStart) {
      // The hint from the text's length is a guess: a small start is enough to go on.
      cap = kScratchStart;
      p = MemRealloc(nullptr, kScratchHeader + cap);
    }
    if (!p) {
      c->outOfMemory = true;
      return nullptr;
    }
    c->scratchBlock = static_cast<ArenaChunk*>(p);
    c->scratch = static_cast<u8*>(p) + kScratchHeader;
    c->capacity = cap;
  }
  return c->scratch + c->length;
}

inline bool Push(Context* c, const void* data, u64 n) {
  if (c->capacity - c->length >= n) {  // the common case, without the growth path
    memcpy(c->scratch + c->length, data, n);
    c->length += n;
    return true;
  }
  u8* p = Reserve(c, n);
  if (!p) return false;
  memcpy(p, data, n);
  c->length += n;
  return true;
}

// The value of each hex digit byte, -1 for every other byte.
struct HexTable {
  i8 of[256];
  constexpr HexTable() : of() {
    for (int i = 0; i < 256; ++i) of[i] = -1;
    for (int i = 0; i < 10; ++i) of['0' + i] = static_cast<i8>(i);
    for (int i = 0; i < 6; ++i) {
      of['a' + i] = static_cast<i8>(10 + i);
      of['A' + i] = static_cast<i8>(10 + i);
    }
  }
};
constexpr HexTable kHex;

inline i32 HexValue(char ch) { return kHex.of[static_cast<u8>(ch)]; }

// Reads the four hex digits after "\u" (p at the first digit); the NUL ends the digits like any
// non-hex byte, so nothing past the text is read.
bool ReadHex4(const char* p, u32* out) {
  i32 h0 = HexValue(p[0]);
  if (h0 < 0) return false;
  i32 h1 = HexValue(p[1]);
  if (h1 < 0) return false;
  i32 h2 = HexValue(p[2]);
  if (h2 < 0) return false;
  i32 h3 = HexValue(p[3]);
  if (h3 < 0) return false;
  *out = static_cast<u32>((h0 << 12) | (h1 << 8) | (h2 << 4) | h3);
  return true;
}

// What each byte after a backslash stands for: the byte itself for the one-letter escapes, 'u' for a
// code point in hex, 0 for no escape at all.
struct EscapeTable {
  char of[256];
  constexpr EscapeTable() : of() {
    of[static_cast<u8>('"')] = '"';
    of[static_cast<u8>('\\')] = '\\';
    of[static_cast<u8>('/')] = '/';
    of[static_cast<u8>('b')] = '\b';
    of[static_cast<u8>('f')] = '\f';
    of[static_cast<u8>('n')] = '\n';
    of[static_cast<u8>('r')] = '\r';
    of[static_cast<u8>('t')] = '\t';
    of[static_cast<u8>('u')] = 'u';
  }
};
constexpr EscapeTable kEscapes;

// The escape after a backslash (p at the byte after it), decoded at out, which has room for 4 bytes;
// the bytes written, or a negative error.
i32 DecodeEscape(Context* c, u8* out) {
  const char e = kEscapes.of[static_cast<u8>(*c->p)];
  if (e == 0) return -kJsonErrEscape;
  if (e != 'u') {
    c->p++;
    *out = static_cast<u8>(e);
    return 1;
  }
  u32 cp;
  if (!ReadHex4(c->p + 1, &cp)) return -kJsonErrHex;
  c->p += 5;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return -kJsonErrSurrogate;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (c->p[0] != '\\' || c->p[1] != 'u') return -kJsonErrSurrogate;
    u32 low;
    if (!ReadHex4(c->p + 2, &low)) return -kJsonErrHex;
    if (low < 0xDC00 || low > 0xDFFF) return -kJsonErrSurrogate;
    c->p += 6;
    cp = 0x10000 + (((cp - 0xD800) << 10) | (low - 0xDC00));
  }
  return Utf8EncodeChar(cp, out);  // never a surrogate here, so 1 to 4 bytes
}

// n bytes from src to dst without a library call for the short runs between escapes; every load stays
// inside the source run.
inline void CopyRun(u8* dst, const char* src, u64 n) {
  if (n >= 16) {
    memcpy(dst, src, n);
  } else if (n >= 8) {
    u64 a, b;
    memcpy(&a, src, 8);
    memcpy(&b, src + n - 8, 8);
    memcpy(dst, &a, 8);
    memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4) {
    u32 a, b;
    memcpy(&a, src, 4);
    memcpy(&b, src + n - 4, 4);
    memcpy(dst, &a, 4);
    memcpy(dst + n - 4, &b, 4);
  } else {
    for (u64 i = 0; i < n; ++i) dst[i] = static_cast<u8>(src[i]);
  }
}

// Proves the text readable for 16 bytes from the run start where it reaches that far: from there (the
// text before it has been parsed, so none of it is the NUL) aligned 16-byte blocks are searched for the
// NUL, a few blocks more than asked, so that the next short runs find their bound already known. The
// aligned loads never cross into a page the text does not reach; the bytes they read past the NUL are
// ignored, which the sanitizers cannot know.
__attribute__((no_sanitize_address, no_sanitize_thread)) bool ExtendReadable(Context* c, const char* run) {
  if (c->textEndFound) return false;
  if (c->readable < run) c->readable = run;
  const __m128i zero = _mm_setzero_si128();
  while (c->readable - run < 256) {
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(c->readable) & 15;
    const char* block = c->readable - misalign;
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    u32 nul = static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & (~0u << misalign);
    if (nul) {
      c->readable = block + __builtin_ctz(nul) + 1;
      c->textEndFound = true;
      break;
    }
    c->readable = block + 16;
  }
  return c->readable - run >= 16;
}

// As CopyRun, with dst room for n + 16 bytes: a run shorter than 16 bytes (the usual one between escapes)
// goes as one 16-byte word, without branching on its length, where the text is known to hold all 16
// bytes; near its end the run is copied byte-exact.
inline void CopyShortRun(Context* c, u8* dst, const char* src, u64 n) {
  if (n < 16 && (c->readable - src >= 16 || ExtendReadable(c, src))) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    return;
  }
  CopyRun(dst, src, n);
}

// The 16-byte block holding the last run end found, with the stop bytes found in it, so the run after an
// escape mostly ends inside the same block without another load.
struct RunScan {
  const char* block;
  u32 stops;
};

// The first byte at or after p that ends a plain run of a string: a quote, a backslash or a byte below
// 0x20 (the text's NUL among them). Aligned 16-byte loads never cross into a page the text does not
// reach; the bytes they read past the NUL are ignored, which the sanitizers cannot know.
__attribute__((no_sanitize_address, no_sanitize_thread)) const char* StringRunEnd(const char* p, RunScan* scan) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const uintptr_t misalign = reinterpret_cast<uintptr_t>(p) & 15;
  const char* block = p - misalign;
  u32 skip = ~0u << misalign;
  for (;;) {
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    // Bytes below 0x20, unsigned: min(v, 0x1F) == v.
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    u32 mask = static_cast<u32>(_mm_movemask_epi8(stop)) & skip;
    if (mask) {
      scan->block = block;
      scan->stops = mask;
      return block + __builtin_ctz(mask);
    }
    block += 16;
    skip = ~0u;
  }
}

// As StringRunEnd, for a p at or after the last block scanned.
inline const char* StringRunEndNext(const char* p, RunScan* scan) {
  const u64 offset = static_cast<u64>(p - scan->block);
  if (offset < 16) {
    const u32 rest = scan->stops & (~0u << offset);
    if (rest) return scan->block + __builtin_ctz(rest);
  }
  return StringRunEnd(p, scan);
}

// Where an escaped string is decoded: first the free tail of the arena's current chunk, so the string
// lands in its block without a second copy; the scratch stack (from its current length) once the tail is
// too short.
struct StringSink {
  u8* dst;
  u64 length;
  u64 room;  // bytes dst can take, the terminating NUL left out
  bool inScratch;
};

void StringSinkInit(Context* c, StringSink* s) {
  ArenaChunk* a = c->arena;
  s->length = 0;
  s->inScratch = false;
  if (a && a->size - a->used > 1) {
    s->dst = reinterpret_cast<u8*>(a + 1) + a->used;
    s->room = a->size - a->used - 1;
  } else {
    s->dst = nullptr;
    s->room = 0;
  }
}

// Room for n more bytes in the sink, moving what it holds onto the scratch stack when needed.
bool StringSinkGrow(Context* c, StringSink* s, u64 n) {
  if (n > ~static_cast<u64>(0) - s->length) {
    c->outOfMemory = true;
    return false;
  }
  u8* p = Reserve(c, s->length + n + 1);
  if (!p) return false;
  if (!s->inScratch && s->length) memcpy(p, s->dst, s->length);
  s->dst = p;
  s->room = c->capacity - c->length - 1;
  s->inScratch = true;
  return true;
}

// The sink's bytes as a NUL-terminated block of the arena: the tail is claimed where it holds them,
// scratch bytes are copied into a new block.
char* StringSinkFinish(Context* c, StringSink* s) {
  const u64 n = s->length;
  if (!s->inScratch) {
    if (!s->dst) return static_cast<char*>(ArenaAlloc(c, 1));  // only for n == 0: nothing was written
    s->dst[n] = 0;
    c->arena->used += (n + 1 + 7) & ~static_cast<u64>(7);
    return reinterpret_cast<char*>(s->dst);
  }
  char* block = static_cast<char*>(ArenaAlloc(c, n + 1));
  if (!block) return nullptr;
  memcpy(block, s->dst, n);
  block[n] = 0;
  return block;
}

// The rest of a string whose first plain run ends at end, at an escape or a fault. Runs and decoded
// escapes are written into the sink, each step making room for its run and 16 bytes more (a whole
// word for a short run, and the longest escape: 4 bytes).
i32 ParseEscapedString(Context* c, const char* end, RunScan* scan, char** out, u64* outLength) {
  StringSink s;
  StringSinkInit(c, &s);
  i32 err = kJsonOk;
  for (;;) {
    const char* run = c->p;
    const u64 runLength = static_cast<u64>(end - run);
    if (s.room - s.length < runLength + 16 && !StringSinkGrow(c, &s, runLength + 16)) {
      err = kJsonErrMemory;
      break;
    }
    CopyShortRun(c, s.dst + s.length, run, runLength);
    s.length += runLength;
    c->p = end;
    char ch = *c->p;
    if (ch == '"') {
      c->p++;
      break;
    }
    if (ch == 0) {
      err = kJsonErrUnterminated;
      break;
    }
    if (ch != '\\') {
      err = kJsonErrControl;
      break;
    }
    c->p++;
    if (*c->p == 0) {  // the text ends inside the escape
      err = kJsonErrUnterminated;
      break;
    }
    i32 written = DecodeEscape(c, s.dst + s.length);
    if (written < 0) {
      err = -written;
      break;
    }
    s.length += static_cast<u64>(written);
    end = StringRunEndNext(c->p, scan);
  }
  if (err == kJsonOk && c->outOfMemory) err = kJsonErrMemory;
  if (err == kJsonOk && s.length >= kMaxStringLength) err = kJsonErrMemory;
  char* block = err == kJsonOk ? StringSinkFinish(c, &s) : nullptr;
  if (err == kJsonOk && !block) err = kJsonErrMemory;
  if (err != kJsonOk) return err;
  *out = block;
  *outLength = s.length;
  return kJsonOk;
}

// A string (p at its opening quote) decoded into a new NUL-terminated block of the arena.
i32 ParseString(Context* c, char** out, u64* outLength) {
  c->p++;
  RunScan scan;
  const char* end = StringRunEnd(c->p, &scan);
  if (*end == '"') {
    // No escape: the bytes go straight from the text to their block.
    u64 n = static_cast<u64>(end - c->p);
    if (n >= kMaxStringLength) return kJsonErrMemory;
    char* block = static_cast<char*>(ArenaAlloc(c, n + 1));
    if (!block) return kJsonErrMemory;
    memcpy(block, c->p, n);
    block[n] = 0;
    c->p = end + 1;
    *out = block;
    *outLength = n;
    return kJsonOk;
  }
  return ParseEscapedString(c, end, &scan, out, outLength);
}

i32 ParseLiteral(Context* c, const char* word, i32 type, NJsonValue* v) {
  for (i32 i = 0; word[i]; ++i) {
    if (c->p[i] != word[i]) return kJsonErrSyntax;  // stops at the text's NUL as well
  }
  c->p += strlen(word);
  v->type = type;
  return kJsonOk;
}

// The syntax is checked and the digits gathered in one pass: up to 19 significant digits (nearly every
// number in practice) go straight to the conversion, which takes them as an integer and a power of ten.
// Longer ones, and those whose rounding the digits alone cannot decide, are converted from the text.
// Only the checked span is converted, and without the C runtime, so neither the bytes after it nor the
// process locale can change the value.
i32 ParseNumber(Context* c, NJsonValue* v) {
  const char* start = c->p;
  const char* p = start;
  const bool neg = *p == '-';
  p += neg;
  u64 w = 0;  // the significant digits (wrapped when there are more than 19, then unused)
  i64 digits = 0;
  i64 exp10 = 0;
  if (*p == '0') {
    p++;
  } else if (IsDigit(*p)) {
    const char* first = p;
    do w = w * 10 + static_cast<u64>(*p++ - '0');
    while (IsDigit(*p));
    digits = p - first;
  } else {
    return kJsonErrSyntax;
  }
  if (*p == '.') {
    p++;
    if (!IsDigit(*p)) return kJsonErrSyntax;
    const char* fraction = p;
    if (w == 0)
      while (*p == '0') p++;  // leading zeros only move the point
    const char* first = p;
    while (IsDigit(*p)) w = w * 10 + static_cast<u64>(*p++ - '0');
    digits += p - first;
    exp10 = fraction - p;
  }
  if ((*p | 0x20) == 'e') {
    p++;
    const bool negExp = *p == '-';
    if (*p == '+' || *p == '-') p++;
    if (!IsDigit(*p)) return kJsonErrSyntax;
    i64 e = 0;
    do {
      if (e < 100000) e = e * 10 + (*p - '0');  // far beyond any double either way
      p++;
    } while (IsDigit(*p));
    exp10 += negExp ? -e : e;
  }
  double d;
  if (digits > 19 || exp10 < -1000000000 || !DecimalPartsToDouble(w, static_cast<i32>(exp10), neg, &d)) {
    bool overflow = false;
    d = DecimalToDouble(start, static_cast<u64>(p - start), &overflow);
    if (overflow) return kJsonErrOverflow;
  }
  c->p = p;
  v->u.number = d;
  v->type = kJsonNumber;
  return kJsonOk;
}

i32 ParseScalar(Context* c, NJsonValue* v) {
  switch (*c->p) {
    case 0:
      return kJsonErrEnd;
    case '"': {
      char* s = nullptr;
      u64 n = 0;
      i32 err = ParseString(c, &s, &n);
      if (err != kJsonOk) return err;
      v->u.string = s;
      v->count = n;
      v->type = kJsonString;
      return kJsonOk;
    }
    case 't':
      return ParseLiteral(c, "true", kJsonTrue, v);
    case 'f':
      return ParseLiteral(c, "false", kJsonFalse, v);
    case 'n':
      return ParseLiteral(c, "null", kJsonNull, v);
    default:
      return ParseNumber(c, v);
  }
}

i32 OpenFrame(Context* c, i32 type) {
  if (c->depth >= kJsonMaxDepth) return kJsonErrSyntax;
  if (c->depth == c->frameCapacity) {
    i32 cap = c->frameCapacity ? c->frameCapacity * 2 : 16;
    if (cap > kJsonMaxDepth) cap = kJsonMaxDepth;
    Frame* f = static_cast<Frame*>(MemRealloc(c->frames, static_cast<u64>(cap) * sizeof(Frame)));
    if (!f) return kJsonErrMemory;
    c->frames = f;
    c->frameCapacity = cap;
  }
  Frame* f = &c->frames[c->depth++];
  f->type = type;
  f->start = c->length;
  f->count = 0;
  f->name = nullptr;
  f->nameLength = 0;
  return kJsonOk;
}

// A member's name and colon (p at the byte where the name must begin); the value follows.
i32 ParseMemberHead(Context* c, Frame* f) {
  if (*c->p != '"') return kJsonErrMemberName;
  i32 err = ParseString(c, &f->name, &f->nameLength);
  if (err != kJsonOk) return err;
  SkipSpace(c);
  if (*c->p != ':') return kJsonErrColon;
  c->p++;
  SkipSpace(c);
  return kJsonOk;
}

u64 RecordSize(i32 type) { return type == kJsonArray ? sizeof(NJsonValue) : sizeof(NJsonMember); }

// Links a chunk that takes no more allocations behind the arena's newest chunk, whose free room stays in use.
void ArenaAdopt(Context* c, ArenaChunk* chunk) {
  if (c->arena) {
    chunk->previous = c->arena->previous;
    c->arena->previous = chunk;
  } else {
    chunk->previous = nullptr;
    c->arena = chunk;
  }
}

// Hands the scratch block, holding `bytes` of records from offset `start` on, over to the arena, and
// starts a new stack with a copy of the records below them. Null when memory runs out (nothing changed).
void* HandOverScratch(Context* c, u64 start, u64 bytes) {
  u64 cap = start * 2 > kScratchStart ? start * 2 : kScratchStart;
  u8* fresh = static_cast<u8*>(MemAlloc(kScratchHeader + cap));
  if (!fresh) return nullptr;
  memcpy(fresh + kScratchHeader, c->scratch, start);
  // Shrinking gives the unused end back; should it fail, the block keeps its size.
  ArenaChunk* old = c->scratchBlock;
  u64 used = sizeof(ArenaChunk*) + start + bytes;
  if (void* shrunk = MemRealloc(old, sizeof(ArenaChunk) + used)) old = static_cast<ArenaChunk*>(shrunk);
  old->size = used;
  old->used = used;
  ArenaAdopt(c, old);
  u8* records = reinterpret_cast<u8*>(old) + kScratchHeader + start;
  c->scratchBlock = reinterpret_cast<ArenaChunk*>(fresh);
  c->scratch = fresh + kScratchHeader;
  c->capacity = cap;
  if (start == 0) c->rootSlot = records - sizeof(ArenaChunk*);
  return records;
}

// Moves the top container's records into their block; the frame stays open on failure so that the
// unwinding frees them.
i32 CloseFrame(Context* c, NJsonValue* v) {
  Frame* f = &c->frames[c->depth - 1];
  const u64 size = RecordSize(f->type);
  void* block = nullptr;
  if (f->count > 0) {
    if (f->count > kMaxBlockBytes / size) return kJsonErrSyntax;
    const u64 bytes = f->count * size;
    // Records at offset 0 have the slot before them, which the root's arena pointer takes if they are
    // the root's.
    if (bytes >= kHandOverMin && f->start <= bytes / 3) block = HandOverScratch(c, f->start, bytes);
    if (!block) {
      block = ArenaAlloc(c, bytes);
      if (!block) return kJsonErrMemory;
      memcpy(block, c->scratch + f->start, bytes);
    }
  }
  v->type = f->type;
  v->count = f->count;
  v->u.items = static_cast<NJsonValue*>(block);
  c->length = f->start;
  c->depth--;
  return kJsonOk;
}

// After a failure: the open containers are dropped; their blocks go with the arena.
void Unwind(Context* c) {
  c->depth = 0;
  c->length = 0;
}

// Hands a finished value to the open container (or the result) and consumes what follows it, up to
// the start of the next value. *done is set when the whole document's value is complete.
i32 Deliver(Context* c, NJsonValue v, NJsonValue* result, bool* done) {
  for (;;) {
    if (c->depth == 0) {
      *result = v;
      *done = true;
      return kJsonOk;
    }
    Frame* f = &c->frames[c->depth - 1];
    bool pushed;
    if (f->type == kJsonArray) {
      pushed = Push(c, &v, sizeof(v));
    } else {
      NJsonMember m;
      m.name = f->name;
      m.nameLength = f->nameLength;
      m.value = v;
      pushed = Push(c, &m, sizeof(m));
      if (pushed) f->name = nullptr;
    }
    if (!pushed) return kJsonErrMemory;
    f->count++;
    SkipSpace(c);
    char ch = *c->p;
    if (ch == ',') {
      c->p++;
      SkipSpace(c);
      if (f->type == kJsonArray) return kJsonOk;
      // "{...,}" is a trailing comma like "[...,]", not a member that lacks its name.
      if (*c->p == '}') return kJsonErrSyntax;
      return ParseMemberHead(c, f);
    }
    const char close = f->type == kJsonArray ? ']' : '}';
    if (ch != close) return f->type == kJsonArray ? kJsonErrArraySeparator : kJsonErrObjectSeparator;
    c->p++;
    i32 err = CloseFrame(c, &v);
    if (err != kJsonOk) return err;
  }
}

i32 ParseDocument(Context* c, NJsonValue* result) {
  for (;;) {
    NJsonValue v;
    MakeNull(&v);
    char ch = *c->p;
    if (ch == '[' || ch == '{') {
      const i32 type = ch == '[' ? kJsonArray : kJsonObject;
      i32 err = OpenFrame(c, type);
      if (err != kJsonOk) return err;
      c->p++;
      SkipSpace(c);
      if (*c->p == (type == kJsonArray ? ']' : '}')) {
        c->p++;
        err = CloseFrame(c, &v);  // empty: no block
        if (err != kJsonOk) return err;
      } else {
        if (type == kJsonObject) {
          err = ParseMemberHead(c, &c->frames[c->depth - 1]);
          if (err != kJsonOk) return err;
        }
        continue;
      }
    } else {
      i32 err = ParseScalar(c, &v);
      if (err != kJsonOk) return err;
    }
    bool done = false;
    i32 err = Deliver(c, v, result, &done);
    if (err != kJsonOk || done) return err;
  }
}

// The block a parsed root owns (its items, members or string), behind which the arena pointer sits.
void* RootBlock(const NJsonValue* v) {
  if (v->type == kJsonString || v->type == kJsonArray || v->type == kJsonObject) return v->u.items;
  return nullptr;
}

// Copies the root's block into the arena behind the arena's pointer (nothing points into the root's
// block but the root itself, so it may move). False when out of memory.
bool AnchorRoot(Context* c, NJsonValue* root) {
  void* block = RootBlock(root);
  if (!block) return true;
  if (c->rootSlot && static_cast<u8*>(block) == c->rootSlot + sizeof(ArenaChunk*)) {
    memcpy(c->rootSlot, &c->arena, sizeof(ArenaChunk*));
    return true;
  }
  u64 bytes = root->type == kJsonString   ? root->count + 1
              : root->type == kJsonArray ? root->count * sizeof(NJsonValue)
                                         : root->count * sizeof(NJsonMember);
  u8* anchored = static_cast<u8*>(ArenaAlloc(c, sizeof(ArenaChunk*) + bytes));
  if (!anchored) return false;
  memcpy(anchored, &c->arena, sizeof(ArenaChunk*));  // the newest chunk, after this last allocation
  memcpy(anchored + sizeof(ArenaChunk*), block, bytes);
  root->u.items = reinterpret_cast<NJsonValue*>(anchored + sizeof(ArenaChunk*));
  return true;
}

void FreeValue(NJsonValue* root) {
  if (void* block = RootBlock(root)) {
    ArenaChunk* arena;
    memcpy(&arena, static_cast<u8*>(block) - sizeof(ArenaChunk*), sizeof(arena));
    FreeArena(arena);
  }
  MakeNull(root);
}

}  // namespace

i32 JsonParse(NJsonValue* node, const char* text) {
  if (!node) return kJsonErrSyntax;
  MakeNull(node);
  if (!text) return kJsonErrSyntax;
  Context c = {};
  c.p = text;
  c.readable = text;
  const u64 textLength = strlen(text);
  c.scratchHint = textLength < kScratchHintLargest / kScratchPerTextByte ? textLength * kScratchPerTextByte
                                                                          : kScratchHintLargest;
  if (c.scratchHint < kScratchStart) c.scratchHint = kScratchStart;
  SkipSpace(&c);
  NJsonValue result;
  MakeNull(&result);
  i32 err = ParseDocument(&c, &result);
  if (err != kJsonOk) {
    Unwind(&c);
  } else {
    SkipSpace(&c);
    if (*c.p != 0) err = kJsonErrTrailing;
  }
  if (err == kJsonOk && !AnchorRoot(&c, &result)) err = kJsonErrMemory;
  MemFree(c.scratchBlock);
  MemFree(c.frames);
  if (err != kJsonOk) {
    FreeArena(c.arena);
    return err;
  }
  // A root without a block (a scalar or an empty container) leaves an arena of nothing it owns.
  if (!RootBlock(&result)) FreeArena(c.arena);
  *node = result;
  return err;
}

void JsonFree(NJsonValue* node) {
  if (node) FreeValue(node);
}

i32 JsonType(const NJsonValue* node) { return node ? node->type : kJsonNull; }

double JsonNumber(const NJsonValue* node) {
  return node && (node->type == kJsonNumber || node->type == kJsonNumberAlt) ? node->u.number : 0;
}

const char* JsonString(const NJsonValue* node) {
  if (!node || node->type != kJsonString || !node->u.string) return "";
  return node->u.string;
}

u64 JsonStringLength(const NJsonValue* node) {
  return node && node->type == kJsonString ? node->count : 0;
}

u64 JsonArraySize(const NJsonValue* node) { return node && node->type == kJsonArray ? node->count : 0; }

const NJsonValue* JsonArrayItem(const NJsonValue* node, u64 index) {
  if (!node || node->type != kJsonArray || index >= node->count || !node->u.items) return nullptr;
  return &node->u.items[index];
}

u64 JsonMemberCount(const NJsonValue* node) { return node && node->type == kJsonObject ? node->count : 0; }

static const NJsonMember* MemberAt(const NJsonValue* node, u64 index) {
  if (!node || node->type != kJsonObject || index >= node->count || !node->u.members) return nullptr;
  return &node->u.members[index];
}

const char* JsonMemberName(const NJsonValue* node, u64 index) {
  const NJsonMember* m = MemberAt(node, index);
  return m ? m->name : nullptr;
}

u64 JsonMemberNameLength(const NJsonValue* node, u64 index) {
  const NJsonMember* m = MemberAt(node, index);
  return m ? m->nameLength : 0;
}

const NJsonValue* JsonMemberValue(const NJsonValue* node, u64 index) {
  const NJsonMember* m = MemberAt(node, index);
  return m ? &m->value : nullptr;
}

const NJsonValue* JsonObjectGet(const NJsonValue* node, const char* name) {
  if (!node || node->type != kJsonObject || !name || !node->u.members) return nullptr;
  const u64 n = strlen(name);
  for (u64 i = 0; i < node->count; ++i) {
    const NJsonMember* m = &node->u.members[i];
    if (m->nameLength == n && memcmp(m->name, name, n) == 0) return &m->value;
  }
  return nullptr;
}
