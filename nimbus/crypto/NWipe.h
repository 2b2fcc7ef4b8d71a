// Wiping of secrets with stores the optimiser may not remove.
#pragma once
#include "NClasses/NTypes.h"

// Sets n bytes to zero. Nothing for a null buffer or n = 0. The stores survive even when the buffer is
// dead or freed afterwards.
void WipeBytes(void* buffer, u64 n);

// Zeroes `bytes` (at most 4096) of the stack below the caller's frame, where a vector routine that just
// returned kept its register spills (keystream, key words); called once per cipher call after the
// vector cores, whose own locals stay in registers.
void WipeStack(u32 bytes);
