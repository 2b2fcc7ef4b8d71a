// Typed look-up of an optional system export (loaded by name so a missing one is simply skipped).
#pragma once
#include <windows.h>

template <class Fn>
inline Fn ProcAs(FARPROC proc) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}
