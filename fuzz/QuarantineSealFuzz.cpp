// fuzz-option: link:zptidy_app
// A quarantine run's seal and sealed index on arbitrary bytes, as a restore checks them (under the public
// key of the user scope), with its registry backup. Beyond memory safety: a seal read back names a scope,
// key id and run id the stores could have written, a verified index leaves at most one line after its
// sealed ones, and a verified backup is one the seal counts, whole.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "NClasses/NRuntime.h"
#include "QuarantineSeal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = RuntimeInitMainThread();
  (void)started;
  if (size < 2 || size > 1 << 20) return 0;
  // The first two bytes split the rest into the seal, the index and the registry backup.
  size_t split = 2u + data[0] < size ? 2u + data[0] : size;
  size_t split2 = split + static_cast<size_t>(data[1]) * 16 < size ? split + static_cast<size_t>(data[1]) * 16 : size;
  const char* seal = reinterpret_cast<const char*>(data + 2);
  const char* index = reinterpret_cast<const char*>(data + split);
  const char* backup = reinterpret_cast<const char*>(data + split2);
  i64 sealLength = static_cast<i64>(split - 2);
  i64 indexLength = static_cast<i64>(split2 - split);
  i64 backupLength = static_cast<i64>(size - split2);
  NIndexSeal parsed;
  if (ParseIndexSeal(seal, sealLength, &parsed)) {
    if (parsed.scope != kRunScopeMachine && parsed.scope != kRunScopeUser) abort();
    if (!IsValidRunKeyId(parsed.id)) abort();
    if (parsed.version == 2 && !IsValidRunId(parsed.run)) abort();
  }
  NRunKey key;
  UserScopeRunKey(&key);
  NIndexSeal any = parsed;
  any.scope = kRunScopeUser;
  memcpy(any.id, "user", 5);
  i64 sealed = -1;
  NRunFiles files = {index, indexLength, backup, backupLength};
  if (VerifyRun(&files, &any, &key, "t1_001", &sealed) == kIndexVerified) {
    if (sealed < 0 || sealed > indexLength) abort();
    const char* rest = static_cast<const char*>(memchr(index + sealed, '\n', static_cast<size_t>(indexLength - sealed)));
    if (rest && rest != index + indexLength - 1) abort();
    // A verified backup is one the seal counts, whole.
    if (backupLength > 0 && (any.version != 2 || any.backupCount == 0 || backup[backupLength - 1] != '\n')) abort();
  }
  IndexHasUnsealedLines(index, indexLength);
  for (i64 i = 0; i < indexLength; ++i) LineBlobNumber(index + i, indexLength - i > 16 ? 16 : indexLength - i);
  RunKeyWipe(&key);
  return 0;
}
