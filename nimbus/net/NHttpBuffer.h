// NHttpBuffer: a growable byte buffer of the HTTP client (a body or a head being collected).
#pragma once
#include "NClasses/NTypes.h"

struct NHttpBuffer {
  u8* data;
  i32 size;
  i32 capacity;
};

// Appends `length` bytes (0 or less: nothing, true). False, with the buffer unchanged, when the size
// would pass 2^31-1 or memory runs out. The capacity doubles from 1024 until the bytes fit; past 2^30
// it grows to the exact size.
bool HttpBufferAppend(NHttpBuffer* buffer, const void* bytes, i32 length);
void HttpBufferRelease(NHttpBuffer* buffer);
