#include "RandomStandIn.h"

// The names the linker's wrap gives RandomBytes (its mangled name, _Z11RandomBytesPvi): calls to it
// land in the first, and the second is the real generator.
extern "C" bool __wrap__Z11RandomBytesPvi(void* buffer, i32 n);
extern "C" bool __real__Z11RandomBytesPvi(void* buffer, i32 n);

namespace {

NRandomSource volatile g_source = nullptr;

}  // namespace

void RandomCheckedSetSource(NRandomSource source) { __atomic_store_n(&g_source, source, __ATOMIC_RELEASE); }

extern "C" bool __wrap__Z11RandomBytesPvi(void* buffer, i32 n) {
  NRandomSource source = __atomic_load_n(&g_source, __ATOMIC_ACQUIRE);
  return source ? source(buffer, n) : __real__Z11RandomBytesPvi(buffer, n);
}
