/*
 * Implements byte arrays that share one reference-counted record until a holder needs its own.
 * Copying and assigning raise the count where sharing is permitted and duplicate the bytes
 * otherwise; releasing lowers it and frees the record with its last holder. Null and the empty
 * record have no count to maintain, so IsEmptyRecord is tested before a count is changed.
 * BytesChars gives access without copying, so BytesMakeUnique has to come first when the record
 * may be shared. Functions that return an array report an allocation failure as an empty one.
 */
#include "NByteArray.h"

#include <string.h>

#include "NMemory.h"

namespace {

// The shared empty record {count -1, size 0}, in read-only memory; recognised by its address.
alignas(8) const u8 kEmptyRecord[sizeof(NByteArrayHeader) + 8] = {0xFF, 0xFF, 0xFF, 0xFF};

u8* Empty() { return const_cast<u8*>(kEmptyRecord) + sizeof(NByteArrayHeader); }

bool IsEmptyRecord(const u8* p) { return !p || p == Empty(); }
u8* Data(u8* p) { return p ? p : Empty(); }
// Null is mapped to the empty record first, so size and count can be read from a zero-filled
// array.
NByteArrayHeader* Hdr(const u8* p) {
  return reinterpret_cast<NByteArrayHeader*>(Data(const_cast<u8*>(p)) - sizeof(NByteArrayHeader));
}
i32 Count(const u8* p) { return __atomic_load_n(&Hdr(p)->count, __ATOMIC_ACQUIRE); }

// A record of n bytes (n = 0: the empty record); null when memory runs out.
u8* Allocate(u32 n) {
  if (n == 0) return Empty();
  if (n > kBytesMaxSize) return nullptr;
  NByteArrayHeader* h = static_cast<NByteArrayHeader*>(MemAlloc(sizeof(NByteArrayHeader) + n));
  if (!h) return nullptr;
  h->count = 1;
  h->size = static_cast<i32>(n);
  return reinterpret_cast<u8*>(h + 1);
}

void Release(u8*& p) {
  u8* old = p;
  // The holder is detached before the count drops. A previous count of 1 or below frees the
  // record, which covers never-shared records at -1; a count of 3 just becomes 2.
  p = Empty();
  if (IsEmptyRecord(old)) return;
  NByteArrayHeader* h = Hdr(old);
  if (__atomic_fetch_sub(&h->count, 1, __ATOMIC_ACQ_REL) <= 1) MemFree(h);
}

NByteArray Wrap(u8* p) { return NByteArray{p ? p : Empty()}; }

}  // namespace

void BytesInit(NByteArray* a) { a->data = Empty(); }
NByteArray BytesEmpty() { return Wrap(nullptr); }

NByteArray BytesSized(u32 n, bool zero) {
  u8* p = Allocate(n);
  if (p && zero && n) memset(p, 0, n);
  return Wrap(p);
}

NByteArray BytesZeroed(u32 n) { return BytesSized(n, true); }

NByteArray BytesFromData(const void* data, u32 n) {
  if (!data) return BytesZeroed(n);
  u8* p = Allocate(n);
  if (p && n) memcpy(p, data, n);
  return Wrap(p);
}

NByteArray BytesCopy(const NByteArray* source) {
  u8* p = Data(source->data);
  if (IsEmptyRecord(p)) return Wrap(nullptr);
  if (Count(p) > 0) {
    __atomic_add_fetch(&Hdr(p)->count, 1, __ATOMIC_ACQ_REL);
    return Wrap(p);
  }
  // A never-shared record must keep its single holder, so the copy gets its own bytes and an
  // ordinary count of 1.
  return BytesFromData(p, static_cast<u32>(Hdr(p)->size));
}

NByteArray BytesMove(NByteArray* source) {
  NByteArray out = Wrap(source->data);
  source->data = Empty();
  return out;
}

void BytesRelease(NByteArray* a) { Release(a->data); }
void BytesReset(NByteArray* a) { Release(a->data); }

void BytesAssign(NByteArray* target, const NByteArray* source) {
  u8* src = Data(source->data);
  u8* dst = Data(target->data);
  if (src == dst) return;
  bool targetNeverShared = !IsEmptyRecord(dst) && Count(dst) < 0;
  if (IsEmptyRecord(src) || Hdr(src)->size == 0) {
    if (targetNeverShared) {
      Hdr(dst)->size = 0;
    } else {
      Release(target->data);
    }
    return;
  }
  // Sharing needs consent from both sides: a negative count on either one forces the byte copy
  // below.
  if ((IsEmptyRecord(dst) || Count(dst) >= 0) && Count(src) >= 0) {
    Release(target->data);
    __atomic_add_fetch(&Hdr(src)->count, 1, __ATOMIC_ACQ_REL);
    target->data = src;
    return;
  }
  u32 size = static_cast<u32>(Hdr(src)->size);
  // The target's block is reused only when nobody else holds it and it is large enough: 10 bytes
  // can take 6 in place, but 6 cannot take 10. If a new block is needed and cannot be had, the
  // target keeps its old contents.
  bool keep = !IsEmptyRecord(dst) && Count(dst) <= 1 && static_cast<u32>(Hdr(dst)->size) >= size;
  if (!keep) {
    u8* p = Allocate(size);
    if (!p) return;
    Release(target->data);
    dst = target->data = p;
  }
  memcpy(dst, src, size);
  Hdr(dst)->size = static_cast<i32>(size);
  // A newly allocated record starts with count 1, so the never-shared mark of the target has to be
  // put back.
  if (targetNeverShared) Hdr(dst)->count = -1;
}

u32 BytesSize(const NByteArray* a) { return static_cast<u32>(Hdr(a->data)->size); }
const u8* BytesData(const NByteArray* a) { return Data(a->data); }
u8* BytesChars(NByteArray* a) { return Data(a->data); }
// Null data has size 0, so the range test fails before the pointer is used.
u8 BytesByteAt(const NByteArray* a, u32 i) { return i < BytesSize(a) ? a->data[i] : 0; }
bool BytesIsSharedEmpty(const NByteArray* a) { return IsEmptyRecord(a->data); }

NByteArray BytesSlice(const NByteArray* source, i64 from, i64 to) {
  i64 size = BytesSize(source);
  if (from < 0 || from > to || to > size || from == to) return BytesEmpty();
  return BytesFromData(BytesData(source) + from, static_cast<u32>(to - from));
}

bool BytesResize(NByteArray* a, u32 n) {
  if (n > kBytesMaxSize) return false;
  u8* old = Data(a->data);
  u32 size = BytesSize(a);
  bool shared = !IsEmptyRecord(old) && Count(old) > 1;
  // A shared record is copied even when the size stays the same, so success leaves this holder
  // with a record of its own. Growing from 4 to 10 copies 4 bytes and leaves the other 6 for the
  // caller to fill.
  if (!shared && n == size) return true;
  u8* p = Allocate(n);
  if (!p) return false;
  u32 keep = size < n ? size : n;
  if (keep) memcpy(p, old, keep);
  Release(a->data);
  a->data = p;
  return true;
}

void BytesTruncate(NByteArray* a, u32 n) {
  u32 size = BytesSize(a);
  if (n == 0) {
    Release(a->data);
    return;
  }
  if (n >= size) return;
  // Only a sole holder may shorten the record in place, since the size is stored in it and other
  // holders would see the change.
  if (Count(a->data) == 1) {
    Hdr(a->data)->size = static_cast<i32>(n);
    return;
  }
  NByteArray slice = BytesSlice(a, 0, n);
  Release(a->data);
  a->data = slice.data;
}

void BytesSecureClear(NByteArray* a) {
  u8* p = Data(a->data);
  u32 size = BytesSize(a);
  if (IsEmptyRecord(p) || size == 0) return;
  if (Count(p) < 2) {
    memset(p, 0, size);
    return;
  }
  // Overwriting a shared record would change what the other holders read, so this one moves to a
  // zeroed record of equal length and the old bytes stay with the others.
  NByteArray zeros = BytesZeroed(size);
  Release(a->data);
  a->data = zeros.data;
}

NByteArrayHeader* BytesRetainRep(const NByteArray* a) {
  if (!IsEmptyRecord(a->data)) __atomic_add_fetch(&Hdr(a->data)->count, 1, __ATOMIC_ACQ_REL);
  return Hdr(a->data);
}

// Takes over a reference the caller already holds, so the count is not raised. The argument points
// at the bytes, just past the header that BytesRetainRep returns.
void BytesAdoptRep(NByteArray* a, u8* data) {
  Release(a->data);
  if (data) a->data = data;
}

bool BytesMakeUnique(NByteArray* a) {
  u8* p = Data(a->data);
  if (IsEmptyRecord(p) || Count(p) <= 1) return true;
  NByteArray copy = BytesFromData(p, BytesSize(a));
  if (BytesIsSharedEmpty(&copy)) return false;
  Release(a->data);
  a->data = copy.data;
  return true;
}

void StringSwap(NByteArray* a, NByteArray* b) {
  u8* t = a->data;
  a->data = b->data;
  b->data = t;
}
