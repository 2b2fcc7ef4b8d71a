// NByteArray: bytes as one pointer preceded by a header of two i32 fields (reference count, size), with
// no spare capacity and no terminator; copy-on-write with an atomic count. Every empty array points at
// one read-only static empty record. A zero-filled NByteArray reads as empty.
#pragma once
#include "NTypes.h"

struct NByteArray {
  u8* data;
};

struct NByteArrayHeader {
  volatile i32 count;  // holders; negative: never shared
  i32 size;
};

constexpr u32 kBytesMaxSize = 0x7FFFFFFE;

void BytesInit(NByteArray* a);
NByteArray BytesEmpty();
NByteArray BytesFromData(const void* data, u32 n);  // null data gives n zero bytes
NByteArray BytesZeroed(u32 n);
NByteArray BytesSized(u32 n, bool zero);
NByteArray BytesCopy(const NByteArray* source);
NByteArray BytesMove(NByteArray* source);
void BytesRelease(NByteArray* a);  // also leaves a empty
void BytesReset(NByteArray* a);
void BytesAssign(NByteArray* target, const NByteArray* source);
u32 BytesSize(const NByteArray* a);
const u8* BytesData(const NByteArray* a);
u8* BytesChars(NByteArray* a);  // writable only while the record is unique
u8 BytesByteAt(const NByteArray* a, u32 i);
bool BytesIsSharedEmpty(const NByteArray* a);
NByteArray BytesSlice(const NByteArray* source, i64 from, i64 to);
bool BytesResize(NByteArray* a, u32 n);
void BytesTruncate(NByteArray* a, u32 n);
void BytesSecureClear(NByteArray* a);
NByteArrayHeader* BytesRetainRep(const NByteArray* a);
void BytesAdoptRep(NByteArray* a, u8* data);
// Makes the record the only one of its holder (copying a shared one); false when memory runs out.
bool BytesMakeUnique(NByteArray* a);

// The string helpers also serve byte arrays, which have the same one-pointer form.
inline const u8* StringData(const NByteArray* a) { return BytesData(a); }
void StringSwap(NByteArray* a, NByteArray* b);
