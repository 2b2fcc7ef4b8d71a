/*
 * Turns TLS secrets into text lines and appends them to the file the process settled on at first
 * use. KeyLogEnabled and KeyLogWrite take one process-wide mutex, created on demand, and then run
 * KeyLogLoad, which does its work only while the target's state is 0. A write formats the line in
 * a stack buffer, and AppendLine opens, extends and closes the file for that line alone, so no
 * handle stays open between lines.
 */
#include "NTlsKeyLog.h"

#include <string.h>

#include "NClasses/NByteArray.h"
#include "NClasses/NEnv.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NLog.h"
#include "NClasses/NMutex.h"
#include "NClasses/NOs.h"
#include "NClasses/NString.h"
#include "crypto/NWipe.h"

namespace {

constexpr i32 kLineCapacity = 256;

struct KeyLogState {
  NMutex lock;
  volatile i32 initLock;
  volatile i32 initialised;
  NKeyLogTarget target;
};
KeyLogState g_keyLog;

NMutex* KeyLogLock() {
  // Checked again under the spin lock, so only one thread builds the mutex. The flag is stored
  // last: a thread that sees it set finds the mutex and path ready.
  if (!AtomicLoad(&g_keyLog.initialised)) {
    SpinLock(&g_keyLog.initLock);
    if (!g_keyLog.initialised) {
      MutexInit(&g_keyLog.lock);
      StringInit(&g_keyLog.target.path);
      AtomicStore(&g_keyLog.initialised, 1);
    }
    SpinUnlock(&g_keyLog.initLock);
  }
  return &g_keyLog.lock;
}

bool AppendLine(const NString* path, const char* line, i32 length) {
  NFileHandle file;
  FileHandleInit(&file);
  const char* text = PathCStr(path);
  if (!text || !KeyLogOpenFile(text, &file)) return false;
  if (!FileSeekEnd(&file)) {
    FileHandleClose(&file);
    return false;
  }
  NByteArray bytes = BytesZeroed(static_cast<u32>(length));
  if (static_cast<i32>(BytesSize(&bytes)) != length) {
    FileHandleClose(&file);
    return false;
  }
  memcpy(BytesChars(&bytes), line, static_cast<size_t>(length));
  NByteArray shared = BytesCopy(&bytes);  // the write takes one reference; ours is cleared after
  i32 written = -1;
  bool ok = FileWriteAll(&file, shared, &written);
  BytesSecureClear(&bytes);
  BytesRelease(&bytes);
  FileHandleClose(&file);
  return ok && written == length;
}

}  // namespace

// Writes 2 * count characters and no terminator: the byte 0xAB becomes "ab".
void HexLower(const u8* bytes, i32 count, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  if (!bytes || !out) return;
  for (i32 i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
}

i32 KeyLogFormatLine(const char* label, const u8 clientRandom[32], const u8* secret, i32 secretLength, char* out,
                     i32 capacity) {
  if (!label || !clientRandom || !secret || !out || secretLength < 1 || secretLength > 64) return -1;
  i32 labelLength = static_cast<i32>(strnlen(label, kLineCapacity));
  // 67 is two spaces, 64 hex digits of client random and the newline. A 13-character label with a
  // 48-byte secret gives 13 + 96 + 67 = 176. There is no terminator, so callers must use the
  // returned length.
  i32 length = labelLength + 2 * secretLength + 67;
  if (length > capacity) return -1;
  char* p = out;
  memcpy(p, label, static_cast<size_t>(labelLength));
  p += labelLength;
  *p++ = ' ';
  HexLower(clientRandom, 32, p);
  p += 64;
  *p++ = ' ';
  HexLower(secret, secretLength, p);
  p += 2 * secretLength;
  *p = '\n';
  return length;
}

bool KeyLogTargetInit(NKeyLogTarget* target, const char* value, bool elevated) {
  StringInit(&target->path);
  bool named = value && value[0];
  bool on = named && !elevated;
  if (on) StringAssignCStr(&target->path, value);
  target->state = on ? 1 : 2;
  return named && elevated;
}

void KeyLogTargetRelease(NKeyLogTarget* target) {
  StringRelease(&target->path);
  target->state = 0;
}

bool KeyLogTargetWrite(const NKeyLogTarget* target, const char* label, const u8 clientRandom[32], const u8* secret,
                       i32 secretLength) {
  char line[kLineCapacity];
  i32 length = KeyLogFormatLine(label, clientRandom, secret, secretLength, line, kLineCapacity);
  // A refused line gives -1 and stops here, before the file is opened.
  bool ok = length > 0 && target && target->state == 1 && AppendLine(&target->path, line, length);
  WipeBytes(line, sizeof(line));
  return ok;
}

void KeyLogLoad() {
  if (g_keyLog.target.state != 0) return;
  // KeyLogTargetInit starts the path afresh without releasing it, so the old one is released
  // first.
  StringRelease(&g_keyLog.target.path);
  const char* value = EnvGet("SSLKEYLOGFILE");
  bool elevated = value && value[0] && OsProcessElevated();
  if (KeyLogTargetInit(&g_keyLog.target, value, elevated))
    NLOG_W("tls", "SSLKEYLOGFILE is ignored in an elevated process: no TLS secrets are written");
}

bool KeyLogEnabled() {
  NMutexScope scope(KeyLogLock());
  KeyLogLoad();
  return g_keyLog.target.state == 1;
}

bool KeyLogWrite(const char* label, const u8 clientRandom[32], const u8* secret, i32 secretLength) {
  NMutexScope scope(KeyLogLock());
  KeyLogLoad();
  return KeyLogTargetWrite(&g_keyLog.target, label, clientRandom, secret, secretLength);
}
