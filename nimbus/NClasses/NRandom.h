// Random bytes from the system's generator.
#pragma once
#include "NTypes.h"

// True when all n bytes came from the generator; false without a call for a null buffer or n <= 0.
bool RandomBytes(void* buffer, i32 n);
