// fuzz-option: link:zptidy_app
// A quarantine run's seal and sealed index on arbitrary bytes, as a restore checks them (under the public
// key of the user scope). Beyond memory safety: a seal read back names a scope and key id the stores could
// have written, and a verified index leaves at most one line after its sealed ones.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "NClasses/NRuntime.h"
#include "QuarantineSeal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = RuntimeInitMainThread();
  (void)started;
  if (size < 1 || size > 1 << 20) return 0;
  // The first byte splits the input into the seal and the index.
  size_t split = data[0] < size ? data[0] : size;
  const char* seal = reinterpret_cast<const char*>(data + 1);
  const char* index = reinterpret_cast<const char*>(data + split);
  i64 sealLength = split > 0 ? static_cast<i64>(split - 1) : 0;
  i64 indexLength = static_cast<i64>(size - split);
  NIndexSeal parsed;
  if (ParseIndexSeal(seal, sealLength, &parsed)) {
    if (parsed.scope != kRunScopeMachine && parsed.scope != kRunScopeUser) abort();
    if (!IsValidRunKeyId(parsed.id)) abort();
  }
  NRunKey key;
  UserScopeRunKey(&key);
  NIndexSeal any = parsed;
  any.scope = kRunScopeUser;
  memcpy(any.id, "user", 5);
  i64 sealed = -1;
  if (VerifyIndex(index, indexLength, &any, &key, "t1_001", &sealed) == kIndexVerified) {
    if (sealed < 0 || sealed > indexLength) abort();
    const char* rest = static_cast<const char*>(memchr(index + sealed, '\n', static_cast<size_t>(indexLength - sealed)));
    if (rest && rest != index + indexLength - 1) abort();
  }
  IndexHasUnsealedLines(index, indexLength);
  for (i64 i = 0; i < indexLength; ++i) LineBlobNumber(index + i, indexLength - i > 16 ? 16 : indexLength - i);
  RunKeyWipe(&key);
  return 0;
}
