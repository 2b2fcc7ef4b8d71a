// The two looks the duplicate finder takes at a file's contents: a cheap fingerprint of its edges and
// the SHA-256 of all of it. Both read through ReadOnlyFileOpen, so paths of any length work.
#pragma once
#include "ReadOnlyFile.h"
#include "TaskProgress.h"

// CRC-32C in the high and CRC-32 in the low half over the first 4096 bytes and the last (up to) 4096.
// identity and known (both optional) receive which file the handle read and whether the system could
// tell; when identity is asked, a path that leads to another entry (a link) fails.
bool QuickFingerprint(const char* path, u64 size, u64* out, NFileIdentity* identity, bool* known);
// SHA-256 of the whole file as 64 lower-case hex digits; false when it cannot be read whole, its
// length is not what it was when opened, or cancel is raised.
bool HashFileSha256(const char* path, const volatile i32* cancel, char out[65]);

