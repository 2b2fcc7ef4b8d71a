// NPropValue: one typed value of a property bag or list. Reference types (wide string, string, byte
// array, list, bag) keep one reference in the payload; the other types own nothing.
#pragma once
#include "NTypes.h"

enum NPropType : i32 {
  kPropNone = 0,
  kPropI8 = 1,
  kPropU8 = 2,
  kPropI16 = 3,
  kPropU16 = 4,
  kPropI32 = 5,
  kPropU32 = 6,
  kPropI64 = 7,
  kPropU64 = 8,
  kPropFloat = 9,  // formatted like kPropDouble: the payload bytes read as a double
  kPropDouble = 10,
  kPropWString = 11,  // NWString character pointer, null for the null string
  kPropString = 12,   // NString character pointer, null for the null string
  kPropBytes = 13,    // NByteArray data pointer, null for an empty array
  kPropList = 14,     // NPropList*, may be null
  kPropBag = 15,      // NPropBag*, may be null
  kPropU32Alt = 17,   // accepted by the writers only
  kPropU64Alt = 18,
  kPropBool = 19,
  kPropI32Alt = 21,
  kPropI64Alt = 22,
};

struct NPropValue {
  i32 type;
  union {
    i64 i;
    u64 u;
    double d;
    void* p;
  } payload;
};

inline NPropValue PropValueNone() {
  NPropValue v;
  v.type = kPropNone;
  v.payload.u = 0;
  return v;
}

// Drops the reference a value holds (types 11 to 15 with a payload); other values own nothing.
void PropValueFree(NPropValue value);
