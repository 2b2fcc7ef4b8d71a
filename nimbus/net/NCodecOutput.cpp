#include "NCodecOutput.h"

#include "NClasses/NMemory.h"

namespace {

constexpr i64 kFirstCapacity = 65536;
constexpr i64 kMaxOutput = kBytesMaxSize;

bool Resize(NCodecOutput* o, i64 capacity) {
  void* p = MemRealloc(o->block, sizeof(NByteArrayHeader) + static_cast<u64>(capacity + kCodecOutputSlack));
  if (!p) return false;
  o->block = static_cast<NByteArrayHeader*>(p);
  o->data = reinterpret_cast<u8*>(o->block + 1);
  o->capacity = capacity;
  return true;
}

}  // namespace

void CodecOutputInit(NCodecOutput* o, i64 cap) {
  o->block = nullptr;
  o->data = nullptr;
  o->capacity = 0;
  o->size = 0;
  o->cap = cap > 0 ? cap : 0;
}

bool CodecOutputGrow(NCodecOutput* o, i64 n) {
  if (n < 0) return false;
  i64 need = o->size + n;
  if (n > kMaxOutput || need > kMaxOutput) return false;
  if (o->cap && need > o->cap) return false;
  if (need <= o->capacity) return true;
  i64 next = o->capacity == 0 ? kFirstCapacity : o->capacity * 2;
  if (next < need) next = need + kFirstCapacity;
  if (next > kMaxOutput) next = kMaxOutput;
  if (o->cap && next > o->cap) next = o->cap;
  return Resize(o, next);
}

void CodecOutputPresize(NCodecOutput* o, i64 n) {
  if (o->size != 0 || n <= o->capacity) return;
  if (n > kMaxOutput) n = kMaxOutput;
  if (o->cap && n > o->cap) n = o->cap;
  if (n > o->capacity) Resize(o, n);
}

NByteArray CodecOutputTake(NCodecOutput* o) {
  NByteArray result = BytesEmpty();
  if (o->block && o->size > 0) {
    // Give back a large unused tail (growth doubles the block), then hand the record over. A small tail,
    // as after presizing to an announced size, stays: shrinking a large block by a few bytes makes some
    // heaps return and later fault in all of its pages again.
    i64 spare = o->capacity + kCodecOutputSlack - o->size;
    if (spare > 65536 && spare > o->size / 8) {
      void* exact = MemRealloc(o->block, sizeof(NByteArrayHeader) + static_cast<u64>(o->size));
      if (exact) o->block = static_cast<NByteArrayHeader*>(exact);
    }
    o->block->count = 1;
    o->block->size = static_cast<i32>(o->size);
    BytesAdoptRep(&result, reinterpret_cast<u8*>(o->block + 1));
    o->block = nullptr;
  }
  CodecOutputRelease(o);
  return result;
}

void CodecOutputRelease(NCodecOutput* o) {
  MemFree(o->block);
  CodecOutputInit(o, o->cap);
}
