// A stand-in for the system's random generator, for tests that must see it fail or repeat itself. The
// shipped program has no such hook: a test program reaches the generator by linking with the linker's
// wrap of RandomBytes, declared in the test file as
//   // test-option: link:-Wl,--wrap=_Z11RandomBytesPvi
// after which every draw of the program (RandomBytesChecked's among them: RSA blinding, PSS salts,
// ECDSA hedging) goes through RandomBytesStandIn, which passes it to the real generator unless a test
// has installed a source.
#pragma once
#include "NClasses/NTypes.h"

typedef bool (*NRandomSource)(void* buffer, i32 n);

// Installs the generator every draw takes from now on; null restores the system's.
void RandomCheckedSetSource(NRandomSource source);

// Bytes that differ from one call to the next (a fixed sequence, safe from several threads), for a stand-in
// that counts or fails draws and otherwise must pass the checks on what the generator returned.
void RandomStandInBytes(void* buffer, i32 n);

// Restores the system's generator when the scope ends, so no case leaves its stand-in to the next.
struct RandomSourceScope {
  explicit RandomSourceScope(NRandomSource source) { RandomCheckedSetSource(source); }
  ~RandomSourceScope() { RandomCheckedSetSource(nullptr); }
  RandomSourceScope(const RandomSourceScope&) = delete;
  RandomSourceScope& operator=(const RandomSourceScope&) = delete;
};
