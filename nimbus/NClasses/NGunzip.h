// One gzip member (RFC 1952) around raw DEFLATE data. The trailer (CRC-32 and size) must follow the
// compressed data directly and end the input, so input holding several members, or stray bytes between
// the data and the trailer, fails.
#pragma once
#include "NByteArray.h"

// Empty on any failure; the limit is as for every inflate entry point (NInflate.h).
NByteArray Gunzip(const void* data, i32 n, i64 limit);
// Gunzip on the array's bytes; the array is released, as for every array passed by value.
NByteArray GunzipBuffer(NByteArray in, i64 limit);
