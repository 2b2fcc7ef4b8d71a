// Basic integer names, atomics and the spin lock used across the framework.
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef int8_t i8;
typedef uint8_t u8;
typedef int16_t i16;
typedef uint16_t u16;
typedef int32_t i32;
typedef uint32_t u32;
typedef int64_t i64;
typedef uint64_t u64;
// UTF-16 code unit; Win32 wide strings are the same 16-bit units.
typedef char16_t wchar16;

inline void CpuPause() { __builtin_ia32_pause(); }

inline i32 AtomicLoad(const volatile i32* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void AtomicStore(volatile i32* p, i32 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
inline i32 AtomicIncrement(volatile i32* p) { return __atomic_add_fetch(p, 1, __ATOMIC_ACQ_REL); }
inline i32 AtomicDecrement(volatile i32* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_ACQ_REL); }
inline i32 AtomicExchange(volatile i32* p, i32 v) { return __atomic_exchange_n(p, v, __ATOMIC_ACQ_REL); }
inline bool AtomicCompareExchange(volatile i32* p, i32 expected, i32 desired) {
  return __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Spin lock: compare-and-swap 0 -> 1, wait by re-reading with a pause, release by storing 0.
inline void SpinLock(volatile i32* lock) {
  for (;;) {
    if (AtomicCompareExchange(lock, 0, 1)) return;
    while (AtomicLoad(lock) != 0) CpuPause();
  }
}
inline void SpinUnlock(volatile i32* lock) { AtomicStore(lock, 0); }
