// The strict DER element reader every certificate reader steps with: one-byte tags only, definite
// lengths in their single shortest form, below 2^31, content inside the enclosing element.
#pragma once
#include "NClasses/NTypes.h"

// One element: pointer to its tag byte, its tag, the header length and the content length.
struct NDerElement {
  const u8* start;
  i32 tag;
  i32 headerLength;
  i32 contentLength;
};

inline const u8* DerContent(const NDerElement* e) { return e->start + e->headerLength; }
inline i32 DerTotal(const NDerElement* e) { return e->headerLength + e->contentLength; }

// Reads the element at p with `available` bytes left in the enclosing element; false on any breach.
bool DerReadHeader(const u8* p, i32 available, NDerElement* out);

// Reads the element at p and requires it to have the tag and fill `length` exactly.
bool DerReadWhole(const u8* p, i32 length, i32 tag, NDerElement* out);

// Reads one INTEGER as an unsigned big-endian number (one leading 0x00 dropped) into destination;
// returns the element's total size, or -1 (also when the number exceeds capacity).
i32 DerReadUnsignedInt(const u8* p, i32 available, u8* destination, i32 capacity, i32* outLength);
