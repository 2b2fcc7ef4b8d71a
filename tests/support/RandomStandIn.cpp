#include "RandomStandIn.h"

// The names the linker's wrap gives RandomBytes (its mangled name, _Z11RandomBytesPvi): calls to it
// land in the first, and the second is the real generator.
extern "C" bool __wrap__Z11RandomBytesPvi(void* buffer, i32 n);
extern "C" bool __real__Z11RandomBytesPvi(void* buffer, i32 n);

namespace {

NRandomSource volatile g_source = nullptr;

}  // namespace

void RandomStandInBytes(void* buffer, i32 n) {
  static u64 calls = 0;
  u64 state = 0x9E3779B97F4A7C15ull * (__atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED) | 1);
  for (i32 i = 0; i < n; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    static_cast<u8*>(buffer)[i] = static_cast<u8>(state >> 24);
  }
}

void RandomCheckedSetSource(NRandomSource source) { __atomic_store_n(&g_source, source, __ATOMIC_RELEASE); }

extern "C" bool __wrap__Z11RandomBytesPvi(void* buffer, i32 n) {
  NRandomSource source = __atomic_load_n(&g_source, __ATOMIC_ACQUIRE);
  return source ? source(buffer, n) : __real__Z11RandomBytesPvi(buffer, n);
}
