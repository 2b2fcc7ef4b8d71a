// One gzip member (RFC 1952) around raw DEFLATE data. The trailer (CRC-32 and size) is always taken from
// the last eight bytes of the input, so input holding several members fails.
#pragma once
#include "NByteArray.h"

// Empty on any failure or a negative limit; a limit of 0 means none.
NByteArray Gunzip(const void* data, i32 n, i64 limit);
// Gunzip on the array's bytes; the array is released, as for every array passed by value.
NByteArray GunzipBuffer(NByteArray in, i64 limit);
