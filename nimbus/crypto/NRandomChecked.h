// Random bytes from the system generator with a sanity check on what it returned.
#pragma once
#include "NClasses/NTypes.h"

// True when the buffer holds n random bytes that passed the check. False without touching the buffer
// for a null buffer or n outside 1..2^30; false with the buffer wiped when the generator fails, or when
// a request of 32 bytes or more comes back as one repeated byte twice in a row.
bool RandomBytesChecked(void* buffer, i32 n);
// 1 when n >= 32 and every byte equals the first; no early exit.
u8 AllBytesEqual(const void* buffer, i32 n);
