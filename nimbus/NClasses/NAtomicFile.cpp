#include "NAtomicFile.h"

#include "NFileHandle.h"
#include "NFileSystem.h"
#include "NRandom.h"
#include "NUtfConvert.h"

namespace {

constexpr i32 kOpenAttempts = 4;
constexpr u32 kPieceSize = 0x100000;

// Opens "<path>.tmp-<32 hex digits>" with CREATE_NEW, so concurrent writers of one path never share a
// temporary file.
bool CreateTemporary(const char* path, NFileHandle* file, NString* name) {
  static const char kHex[] = "0123456789abcdef";
  for (i32 attempt = 0; attempt < kOpenAttempts; ++attempt) {
    u8 random[16];
    if (!RandomBytes(random, sizeof(random))) return false;
    char suffix[5 + 32 + 1] = {'.', 't', 'm', 'p', '-'};
    for (i32 i = 0; i < 16; ++i) {
      suffix[5 + 2 * i] = kHex[random[i] >> 4];
      suffix[6 + 2 * i] = kHex[random[i] & 15];
    }
    suffix[37] = 0;
    StringAssignCStr(name, path);
    StringAppendCStr(name, suffix);
    if (FileOpenWrite(file, StringData(name), kFileCreateNew)) return true;
  }
  return false;
}

bool WritePieces(NFileHandle* file, const u8* data, u32 length) {
  for (u32 done = 0; done < length;) {
    u32 n = length - done < kPieceSize ? length - done : kPieceSize;
    NByteArray piece = BytesFromData(data + done, n);
    if (BytesSize(&piece) != n) {
      BytesRelease(&piece);
      return false;
    }
    i32 written = 0;
    if (!FileWriteAll(file, piece, &written) || written != static_cast<i32>(n)) return false;
    done += n;
  }
  return true;
}

// The temporary file is created through the lenient handle functions but renamed and deleted through
// the strict ones; a path that is not UTF-8 would leave it behind, so such a path is refused first.
bool WellFormedUtf8(const char* p) {
  i32 left = 0;
  while (p[left]) ++left;
  while (left > 0) {
    u32 cp;
    i32 used = Utf8DecodeChar(p, left, &cp);
    if (used <= 0 || (cp == 0xFFFD && used != 3)) return false;
    p += used;
    left -= used;
  }
  return true;
}

}  // namespace

bool WriteFileAtomic(const char* path, const void* data, u32 length) {
  if (!path || !*path || (!data && length > 0) || !WellFormedUtf8(path)) return false;
  NFileHandle file;
  FileHandleInit(&file);
  NString temporary = StringNull();
  if (!CreateTemporary(path, &file, &temporary)) {
    StringRelease(&temporary);
    return false;
  }
  bool ok = WritePieces(&file, static_cast<const u8*>(data), length) && FileFlush(&file);
  FileHandleClose(&file);
  ok = ok && FsRename(StringData(&temporary), path);
  if (!ok) FsDelete(StringData(&temporary));
  StringRelease(&temporary);
  return ok;
}
