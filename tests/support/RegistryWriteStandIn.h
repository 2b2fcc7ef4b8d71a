// A stand-in for the system's registry writes, so that a write the user may not make is refused under
// Wine too: Wine keeps no access list of a registry key, so a key that lets the user only read takes every
// write. The program's import of RegSetValueExW is pointed at a replacement (ImportPatch.h) that refuses
// the chosen value and passes every other call to the system. Windows only.
#pragma once

// From now on every write of a value called name (matched without regard to case, as the registry
// matches it) is refused with ERROR_ACCESS_DENIED, whichever key it is in (null: the system's answers
// again). Aborts when the stand-in cannot be installed.
void RefuseRegistryValueWritesForTests(const wchar_t* name);
// The writes refused since the name was set.
int RegistryValueWritesRefusedForTests();

// Gives the system's answers back when the scope ends.
struct RegistryWriteStandInScope {
  RegistryWriteStandInScope() = default;
  ~RegistryWriteStandInScope() { RefuseRegistryValueWritesForTests(nullptr); }
  RegistryWriteStandInScope(const RegistryWriteStandInScope&) = delete;
  RegistryWriteStandInScope& operator=(const RegistryWriteStandInScope&) = delete;
};
