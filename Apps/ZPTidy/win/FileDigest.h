// The two looks the duplicate finder takes at a file's contents: a cheap fingerprint of its edges and
// the SHA-256 of all of it. Both read through ReadOnlyFileOpen, so paths of any length work.
#pragma once
#include "ReadOnlyFile.h"
#include "TaskProgress.h"

// CRC-32C in the high and CRC-32 in the low half over the first 4096 bytes and the last (up to) 4096.
// identity and known (both optional) receive which file the handle read and whether the system could
// tell; when identity is asked, a path that leads to another entry (a link) fails.
bool QuickFingerprint(const char* path, u64 size, u64* out, NFileIdentity* identity, bool* known);
// QuickFingerprint for a scan that fingerprints file after file: what the identity and the link check
// need from the system is asked once per scan or per folder (see NReadOnlyScan).
bool QuickFingerprintIn(NReadOnlyScan* scan, const char* path, u64 size, u64* out, NFileIdentity* identity,
                        bool* known);
// SHA-256 of the whole file as 64 lower-case hex digits; false when it cannot be read whole, its
// length is not what it was when opened, or cancel is raised.
bool HashFileSha256(const char* path, const volatile i32* cancel, char out[65]);

// The read buffer of HashFileSha256, kept by a caller that hashes file after file: a block this large
// comes straight from the system's virtual memory, so taking a fresh one per file would make every file
// pay for new pages. data is null when the allocation failed (hashing then fails).
struct NFileHashBuffer {
  u8* data;
};
void FileHashBufferInit(NFileHashBuffer* buffer);
void FileHashBufferRelease(NFileHashBuffer* buffer);
bool HashFileSha256With(NFileHashBuffer* buffer, const char* path, const volatile i32* cancel, char out[65]);

