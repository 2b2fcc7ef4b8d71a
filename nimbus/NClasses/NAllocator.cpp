/*
 * Supplies the base operation table and helpers that derived allocators can place in their own
 * tables. The aligned pair and the zeroed helper go through the object's own Allocate and Free
 * slots, so they work on top of whatever allocator fills those. On an object that still has the
 * base table, reaching either slot ends the process.
 */
#include "NAllocator.h"

#include <string.h>

#include "NMemory.h"
#include "NOs.h"

[[noreturn]] static void AllocatorMissingOperation() { OsExitProcess(0xC0000025u); }

static void* BaseAllocate(NAllocator*, u64) { AllocatorMissingOperation(); }
static void* BaseReallocate(NAllocator*, void*, u64) { AllocatorMissingOperation(); }
static void* BaseAllocateZeroed(NAllocator*, i32, u64) { AllocatorMissingOperation(); }
static void BaseFree(NAllocator*, void*) { AllocatorMissingOperation(); }

const NAllocatorOps kAllocatorBaseOps = {AllocatorBaseDestroy,     BaseAllocate,           BaseReallocate,
                                         BaseAllocateZeroed,       BaseFree,               AllocatorAlignedAllocate,
                                         AllocatorAlignedFree};

void AllocatorBaseReset(NAllocator* self) { self->ops = &kAllocatorBaseOps; }

NAllocator* AllocatorBaseDestroy(NAllocator* self, u32 flags) {
  // From here on the object has only the base operations, whatever table it carried before.
  AllocatorBaseReset(self);
  if (flags & 1) MemFree(self);
  return self;
}

void* AllocatorAlignedAllocate(NAllocator* self, u64 size, u64 alignment) {
  if (alignment < 8 || (alignment & (alignment - 1)) != 0) return nullptr;
  if (size == 0) size = 1;
  // Both operands are bounded before they are added, so the sum cannot wrap around 64 bits.
  if (size > kAllocatorMaxRequest || alignment > kAllocatorMaxRequest ||
      size + alignment + 7 > kAllocatorMaxRequest)
    return nullptr;
  u8* raw = static_cast<u8*>(self->ops->Allocate(self, size + alignment + 7));
  if (!raw) return nullptr;
  // Rounding down after adding alignment + 7 leaves at least 8 bytes before the result for the raw
  // pointer. With raw 0x1008 and alignment 16, 0x101F becomes 0x1010 and the pointer is stored at
  // 0x1008.
  uintptr_t result = (reinterpret_cast<uintptr_t>(raw) + alignment + 7) & ~(static_cast<uintptr_t>(alignment) - 1);
  memcpy(reinterpret_cast<void*>(result - 8), &raw, sizeof(raw));
  return reinterpret_cast<void*>(result);
}

void AllocatorAlignedFree(NAllocator* self, void* block) {
  if (!block) return;
  void* raw;
  // The block must come from AllocatorAlignedAllocate on the same allocator, which stored the raw
  // pointer in these 8 bytes.
  memcpy(&raw, static_cast<u8*>(block) - 8, sizeof(raw));
  self->ops->Free(self, raw);
}

bool AllocatorZeroedSize(i32 count, u64 size, u64* total) {
  if (count <= 0 || size == 0) return false;
  u64 product;
  if (__builtin_mul_overflow(static_cast<u64>(count), size, &product)) return false;
  if (product > kAllocatorMaxRequest) return false;
  *total = product;
  return true;
}

void* AllocatorAllocateZeroedByAllocate(NAllocator* self, i32 count, u64 size) {
  u64 total;
  if (!AllocatorZeroedSize(count, size, &total)) return nullptr;
  void* p = self->ops->Allocate(self, total);
  if (p) memset(p, 0, total);
  return p;
}
