// The SHA-256 of an open file's bytes, as 64 lower-case hex digits.
#pragma once
#include "NFileHandle.h"

// Called before each piece (at most 64 KiB) is hashed, so that a long file can be given up between two;
// false stops the hashing.
typedef bool (*NFileHashPieceFn)(void* user);

// The SHA-256 of the open file from its start to its end, read in blocks of up to bufferBytes into the
// caller's buffer (a caller hashing file after file keeps one); hashed receives the bytes read. piece
// may be null. False, with hex empty, when the file could not be read to its end or piece stopped it.
bool FileSha256Hex(NFileHandle* h, u8* buffer, i32 bufferBytes, NFileHashPieceFn piece, void* user, char hex[65],
                   u64* hashed);
