/*
 * Computes the two digests of a file: QuickFingerprintIn checksums its edges and
 * HashFileSha256With hashes all of it. QuickFingerprint and HashFileSha256 are the one-off forms,
 * without a scan and with a buffer of their own. Each call opens the file read-only and closes the
 * handle on every path after a successful open. A false result means that the digest must not be
 * used.
 */
#include "FileDigest.h"

#include "CleanRules.h"
#include "NClasses/NCrc32.h"
#include "NClasses/NCrc32c.h"
#include "NClasses/NFileSha256.h"
#include "NClasses/NMemory.h"

namespace {
constexpr i32 kEdgeBytes = 4096;
// Files are read in large sequential blocks and hashed a piece at a time, so a cancel is seen within
// one piece (NFileSha256.h).
constexpr i32 kReadBlock = 1 << 20;

// Reads until n bytes arrived or the file ended; the bytes read, or -1 on a failed read.
i32 ReadFully(NFileHandle* h, u8* buffer, i32 n) {
  i32 got = 0;
  while (got < n) {
    i32 r = FileReadBuffer(h, buffer + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += r;
  }
  return got;
}

// Called by FileSha256Hex between pieces; returning false stops the hash, which makes
// HashFileSha256With fail.
bool HashPiece(void* cancel) {
  if (TaskCancelled(static_cast<const volatile i32*>(cancel))) return false;
  CountScanPumpVisit();
  return true;
}
}  // namespace

bool QuickFingerprintIn(NReadOnlyScan* scan, const char* path, u64 size, u64* out, NFileIdentity* identity,
                        bool* known) {
  if (known) *known = false;
  NFileHandle h;
  FileHandleInit(&h);
  if (!ReadOnlyFileOpen(&h, path)) return false;
  // Checked before any content is read, and only when the caller asked for the identity.
  if (identity && !(scan ? ReadOnlyFileIsItselfIn(scan, &h, path) : ReadOnlyFileIsItself(&h, path))) {
    FileHandleClose(&h);
    return false;
  }
  if (identity && known) *known = scan ? ReadOnlyFileIdentityIn(scan, &h, identity) : ReadOnlyFileIdentity(&h, identity);
  u8 buffer[kEdgeBytes];
  i32 head = size < kEdgeBytes ? static_cast<i32>(size) : kEdgeBytes;
  // A file now shorter than the size passed in gives fewer bytes, and the fingerprint fails.
  bool ok = ReadFully(&h, buffer, head) == head;
  u32 c = 0, d = 0;
  if (ok) {
    c = Crc32cUpdate(buffer, head, 0);
    d = Crc32Update(buffer, head, 0);
    if (size > kEdgeBytes) {
      // The tail never overlaps the head. A size of 5000 gives offset 4096 and a tail of 904
      // bytes; a size of 10000 gives offset 5904 and a full tail of 4096.
      u64 offset = size > 2 * kEdgeBytes ? size - kEdgeBytes : kEdgeBytes;
      i32 tail = static_cast<i32>(size - offset < kEdgeBytes ? size - offset : kEdgeBytes);
      if (FileSeek(&h, static_cast<i64>(offset), 0) && ReadFully(&h, buffer, tail) == tail) {
        // Continues from the head's checksums, so each half of the result covers both edges in
        // order.
        c = Crc32cUpdate(buffer, tail, c);
        d = Crc32Update(buffer, tail, d);
      }
    }
    *out = (static_cast<u64>(c) << 32) | d;
  }
  FileHandleClose(&h);
  return ok;
}

bool QuickFingerprint(const char* path, u64 size, u64* out, NFileIdentity* identity, bool* known) {
  return QuickFingerprintIn(nullptr, path, size, out, identity, known);
}

void FileHashBufferInit(NFileHashBuffer* buffer) { buffer->data = static_cast<u8*>(MemAlloc(kReadBlock)); }

void FileHashBufferRelease(NFileHashBuffer* buffer) {
  MemFree(buffer->data);
  buffer->data = nullptr;
}

bool HashFileSha256With(NFileHashBuffer* readBuffer, const char* path, const volatile i32* cancel, char out[65]) {
  out[0] = 0;
  NFileHandle h;
  FileHandleInit(&h);
  if (!readBuffer->data || !ReadOnlyFileOpen(&h, path)) return false;
  u64 size = FileSize(&h);
  u64 hashed = 0;
  // A file that grew or shrank since it was opened is not the file that was sized.
  bool whole = FileSha256Hex(&h, readBuffer->data, kReadBlock, HashPiece, const_cast<i32*>(cancel), out, &hashed) &&
               hashed == size;
  // The digits may already be written when the length turns out wrong, so they are wiped here.
  if (!whole) out[0] = 0;
  FileHandleClose(&h);
  return whole;
}

bool HashFileSha256(const char* path, const volatile i32* cancel, char out[65]) {
  NFileHashBuffer buffer;
  FileHashBufferInit(&buffer);
  bool ok = HashFileSha256With(&buffer, path, cancel, out);
  FileHashBufferRelease(&buffer);
  return ok;
}
