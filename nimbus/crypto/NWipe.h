// Wiping of secrets with stores the optimiser may not remove.
#pragma once
#include "NClasses/NTypes.h"

// Sets n bytes to zero: single bytes up to 8-byte alignment, then 8-byte words, then the tail. Nothing
// for a null buffer or n = 0. The stores survive even when the buffer is dead or freed afterwards.
void WipeBytes(void* buffer, u64 n);
