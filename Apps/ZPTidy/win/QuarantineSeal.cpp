/*
 * Builds and checks the HMAC chains that tie a quarantine run's index and registry backup to one
 * task and one key. An index line carries a MAC over the MAC before it and its own body; backup
 * records are chained the same way but store no MAC. The seal line covers the index's count and
 * last MAC and, in version 2, the run id and the backup's too. A writer begins both chains with
 * the same key and task, feeds them in file order, then calls RunChainSeal; a reader uses
 * ParseIndexSeal, finds the key and calls VerifyRun, which replays the chains.
 */
#include "QuarantineSeal.h"

#include <stdio.h>
#include <string.h>

#include "crypto/NWipe.h"
#include "NClasses/NLineReader.h"
#include "NClasses/NSha256.h"
#include "crypto/NConstantTime.h"

namespace {
// Each use of a key starts from its own label, so a MAC made for one purpose cannot stand in for
// another. Changing a label invalidates what was sealed under it.
const char kRunLabel[] = "zptidy-quarantine-run";
const char kSealLabel[] = "zptidy-quarantine-seal";
const char kSealLabel2[] = "zptidy-quarantine-seal-2";
const char kBackupLabel[] = "zptidy-quarantine-regbackup";
const char kSealHead[] = "zptidy-seal ";
const char kUserScopeLabel[] = "zptidy-quarantine-user-scope-key";

// Upper-case digits are refused, so a byte has just one accepted spelling.
inline i32 HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 64 lower-case hex digits into 32 bytes.
bool ParseHex32(const char* text, i32 length, u8 out[32]) {
  if (length != 64) return false;
  for (i32 i = 0; i < 32; ++i) {
    i32 hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For example, "1f" gives 1 * 16 + 15 = 31. A bad digit later on leaves out partly written, so
    // callers must heed the result.
    out[i] = static_cast<u8>(hi * 16 + lo);
  }
  return true;
}

// The parts a and b are hashed as one message with no mark between them, so callers pass either a
// fixed 32-byte a or an empty b.
void Mac(const NHmacKey32* key, const void* a, i32 aLength, const void* b, i32 bLength, u8 out[32]) {
  NHmacCtx32 ctx;
  Hmac32Begin(&ctx, key);
  Hmac32Update(&ctx, a, aLength);
  Hmac32Update(&ctx, b, bLength);
  HmacSha256Final(&ctx, out);
}

void SealMac(const NHmacKey32* key, u32 count, const u8 last[32], u8 out[32]) {
  u8 message[sizeof(kSealLabel) + 4 + 32];
  memcpy(message, kSealLabel, sizeof(kSealLabel));  // with its NUL
  // Low byte first, whatever the machine: a count of 258 becomes 02 01 00 00.
  for (i32 i = 0; i < 4; ++i) message[sizeof(kSealLabel) + i] = static_cast<u8>(count >> (8 * i));
  memcpy(message + sizeof(kSealLabel) + 4, last, 32);
  Mac(key, message, static_cast<i32>(sizeof(message)), nullptr, 0, out);
}

// Version 2: the run id, the index's count and last MAC, the backup's count and last MAC.
void SealMac2(const NHmacKey32* key, const char* run, u32 count, const u8 last[32], u32 backupCount,
              const u8 backupLast[32], u8 out[32]) {
  // Every field has a fixed width, so none needs a separator; run must supply kRunIdChars
  // characters, and its NUL is not covered.
  u8 message[sizeof(kSealLabel2) + kRunIdChars + 4 + 32 + 4 + 32];
  u8* p = message;
  memcpy(p, kSealLabel2, sizeof(kSealLabel2));  // with its NUL
  p += sizeof(kSealLabel2);
  memcpy(p, run, kRunIdChars);
  p += kRunIdChars;
  for (i32 i = 0; i < 4; ++i) *p++ = static_cast<u8>(count >> (8 * i));
  memcpy(p, last, 32);
  p += 32;
  for (i32 i = 0; i < 4; ++i) *p++ = static_cast<u8>(backupCount >> (8 * i));
  memcpy(p, backupLast, 32);
  Mac(key, message, static_cast<i32>(sizeof(message)), nullptr, 0, out);
}

// The chain of the run task under key, begun from label: the run's start binds its lines to this task and
// this key, so lines copied from another run, or sealed under another key, do not continue it.
void ChainBegin(NIndexChain* chain, const NRunKey* key, const char* task, const char* label, i32 labelBytes) {
  memset(chain, 0, sizeof(*chain));
  Hmac32Init(&chain->key, kHashSha256, key->bytes, kRunKeyBytes);
  chain->scope = key->scope;
  memcpy(chain->id, key->id, sizeof(chain->id));
  chain->id[kRunKeyIdChars] = 0;
  char scope[8];
  snprintf(scope, sizeof(scope), "%d", static_cast<int>(key->scope));
  // The NULs keep neighbouring parts from running together: scope "1" with id "2a" differs from
  // scope "12" with id "a". The task comes last and needs none.
  NString start = StringFromData(label, labelBytes);  // each part with its NUL
  StringAppendData(&start, scope, static_cast<i32>(strlen(scope)) + 1);
  StringAppendData(&start, chain->id, static_cast<i32>(strlen(chain->id)) + 1);
  StringAppendCStr(&start, task ? task : "");
  Mac(&chain->key, StringData(&start), StringLength(&start), nullptr, 0, chain->mac);
  StringRelease(&start);
}

// The number of '|' in a line.
i32 Bars(const char* line, i64 length) {
  i32 n = 0;
  for (i64 i = 0; i < length; ++i) n += line[i] == '|';
  return n;
}
}  // namespace

void RunKeyWipe(NRunKey* key) {
  if (key) WipeBytes(key, sizeof(*key));
}

// This key is computed from a constant, not looked up, so the same bytes come out each time.
void UserScopeRunKey(NRunKey* out) {
  memset(out, 0, sizeof(*out));
  out->scope = kRunScopeUser;
  memcpy(out->id, "user", 5);
  Sha256Digest(kUserScopeLabel, static_cast<i32>(sizeof(kUserScopeLabel) - 1), out->bytes);
}

// The word "user" is let through by name because it is not hex; other ids are 1 to kRunKeyIdChars
// lower-case hex digits.
bool IsValidRunKeyId(const char* id) {
  if (!id) return false;
  if (strcmp(id, "user") == 0) return true;
  size_t n = strlen(id);
  if (n < 1 || n > static_cast<size_t>(kRunKeyIdChars)) return false;
  for (size_t i = 0; i < n; ++i)
    if (HexValue(id[i]) < 0) return false;
  return true;
}

void IndexChainBegin(NIndexChain* chain, const NRunKey* key, const char* task) {
  ChainBegin(chain, key, task, kRunLabel, static_cast<i32>(sizeof(kRunLabel)));
}

void BackupChainBegin(NIndexChain* chain, const NRunKey* key, const char* task) {
  ChainBegin(chain, key, task, kBackupLabel, static_cast<i32>(sizeof(kBackupLabel)));
}

// The chain holds key state, so it is wiped whole and cannot be continued afterwards.
void IndexChainRelease(NIndexChain* chain) {
  if (chain) WipeBytes(chain, sizeof(*chain));
}

// The MAC covers the body without the bar before the MAC and without the newline. The chain moves
// on at once, so lines must reach the file in the order they were made, with none skipped. No
// field may hold a '|', since VerifyRun expects exactly five bars. The caller releases the
// returned string.
NString IndexChainLine(NIndexChain* chain, const char* blob, const char* source, u64 size, const char* sha256,
                       const char* folder) {
  NString body = StringNull();
  StringFormat(&body, "%s|%s|%llu|%s|%s", blob, source, static_cast<unsigned long long>(size), sha256, folder);
  u8 mac[32];
  Mac(&chain->key, chain->mac, 32, StringData(&body), StringLength(&body), mac);
  char hex[65];
  Sha256Hex(mac, hex);
  StringAppendChar(&body, '|');
  StringAppendCStr(&body, hex);
  StringAppendChar(&body, '\n');
  memcpy(chain->mac, mac, 32);
  chain->count++;
  return body;
}

// The record is passed without its ending LF, because that is how BackupVerifies feeds it when the
// chain is replayed.
void BackupChainAdd(NIndexChain* chain, const char* line, i32 length) {
  u8 mac[32];
  Mac(&chain->key, chain->mac, 32, line, length, mac);
  memcpy(chain->mac, mac, 32);
  chain->count++;
}

bool IsValidRunId(const char* id) {
  if (!id || strlen(id) != static_cast<size_t>(kRunIdChars)) return false;
  for (i32 i = 0; i < kRunIdChars; ++i)
    if (HexValue(id[i]) < 0) return false;
  return true;
}

namespace {
// The seal line as the writer spells it.
NString SealText(const NIndexSeal* seal) {
  // ParseIndexSeal compares its input with this text, so a format change here must be matched in
  // its sscanf patterns.
  char hex[65];
  Sha256Hex(seal->mac, hex);
  NString out = StringNull();
  if (seal->version == 1) {
    StringFormat(&out, "%s1|%d|%s|%u|%s\n", kSealHead, static_cast<int>(seal->scope), seal->id,
                 static_cast<unsigned>(seal->count), hex);
  } else {
    StringFormat(&out, "%s2|%d|%s|%s|%u|%u|%s\n", kSealHead, static_cast<int>(seal->scope), seal->id, seal->run,
                 static_cast<unsigned>(seal->count), static_cast<unsigned>(seal->backupCount), hex);
  }
  return out;
}
}  // namespace

// Both chains are only read, so more lines can be added and a new seal made. Scope and id come
// from the index chain alone; VerifyRun replays the backup under that same key.
NString RunChainSeal(const NIndexChain* index, const NIndexChain* backup, const char* runId) {
  NIndexSeal seal;
  memset(&seal, 0, sizeof(seal));
  seal.version = 2;
  seal.scope = index->scope;
  memcpy(seal.id, index->id, sizeof(seal.id));
  memcpy(seal.run, runId, kRunIdChars);
  seal.count = index->count;
  seal.backupCount = backup->count;
  SealMac2(&index->key, seal.run, index->count, index->mac, backup->count, backup->mac, seal.mac);
  return SealText(&seal);
}

bool ParseIndexSeal(const char* data, i64 length, NIndexSeal* out) {
  memset(out, 0, sizeof(*out));
  const i32 head = static_cast<i32>(sizeof(kSealHead) - 1);
  // A missing final newline means the seal was cut short. The 256-byte cap also keeps the length
  // within i32 for the copy below.
  if (!data || length <= head + 1 || length > 256 || data[length - 1] != '\n') return false;
  if (memcmp(data, kSealHead, static_cast<size_t>(head)) != 0) return false;
  NString text = StringFromData(data, static_cast<i32>(length));
  const char* p = StringData(&text) + head;
  char id[32] = {}, run[40] = {}, mac[70] = {};
  unsigned version = 0, scope = 0, count = 0, backupCount = 0;
  // sscanf would stop at an embedded NUL, so one is refused first.
  bool ok = memchr(StringData(&text), 0, static_cast<size_t>(length)) == nullptr;
  if (ok && p[0] == '1') {
    ok = sscanf(p, "%1u|%1u|%16[0-9a-fuser]|%10u|%64[0-9a-f]", &version, &scope, id, &count, mac) == 5;
  } else if (ok && p[0] == '2') {
    // The widths leave room for the NUL in each buffer. The id pattern admits mixes of hex digits
    // and the letters of "user"; IsValidRunKeyId sorts those out below.
    ok = sscanf(p, "%1u|%1u|%16[0-9a-fuser]|%32[0-9a-f]|%10u|%10u|%64[0-9a-f]", &version, &scope, id, run, &count,
                &backupCount, mac) == 7 &&
         IsValidRunId(run);
  } else {
    ok = false;
  }
  ok = ok && (scope == kRunScopeMachine || scope == kRunScopeUser) && IsValidRunKeyId(id) &&
       ParseHex32(mac, static_cast<i32>(strlen(mac)), out->mac);
  if (ok) {
    out->version = static_cast<i32>(version);
    out->scope = static_cast<i32>(scope);
    memcpy(out->id, id, strlen(id) + 1);
    memcpy(out->run, run, strlen(run) + 1);
    out->count = count;
    out->backupCount = backupCount;
    // Exactly as the writer spells it: no sign, no leading zeros, nothing after.
    NString again = SealText(out);
    // A count written "007" scans as 7 and is spelled back as "7", so the comparison fails.
    ok = StringEquals(&again, &text);
    StringRelease(&again);
  }
  StringRelease(&text);
  // A refused seal leaves no half-filled fields behind.
  if (!ok) memset(out, 0, sizeof(*out));
  return ok;
}

bool IndexHasUnsealedLines(const char* data, i64 length) {
  NLineReader r;
  LineReaderInit(&r, data, length);
  const char* line;
  i64 n;
  // A single line with exactly two bars, anywhere, marks the whole index as unsealed; a sealed
  // line has five.
  while (LineReaderNext(&r, &line, &n))
    if (Bars(line, n) == 2) return true;
  return false;
}

bool IndexTailIsOneLine(const char* rest, i64 length) {
  NLineReader r;
  LineReaderInit(&r, rest, length);
  const char* line;
  i64 n;
  // True for nothing, for a lone cut line, or for one whole line; a whole line followed by even a
  // fragment fails.
  return !LineReaderNext(&r, &line, &n) || LineReaderRest(&r, &line) == 0;
}

namespace {
// The backup's records (each ended by LF), exactly count of them and nothing after, continue chain.
bool BackupVerifies(NIndexChain* chain, const char* data, i64 length, u32 count) {
  NLineReader r;
  LineReaderInit(&r, data, length);
  const char* line;
  i64 n;
  // The count is tested before reading, so a surplus record stays in the rest and fails the check
  // below. A count of 0 needs empty data.
  while (chain->count < count && LineReaderNext(&r, &line, &n)) {
    if (n > 0x7FFFFFFF) return false;
    BackupChainAdd(chain, line, static_cast<i32>(n));
  }
  return chain->count == count && LineReaderRest(&r, &line) == 0;
}
}  // namespace

NIndexCheck VerifyRun(const NRunFiles* files, const NIndexSeal* seal, const NRunKey* key, const char* task,
                      i64* sealedLength) {
  *sealedLength = 0;
  const char* data = files->index;
  i64 length = files->indexLength;
  // The seal must name the very key supplied, by scope and id, before any MAC is worth computing.
  if (!seal || !key || seal->scope != key->scope || strcmp(seal->id, key->id) != 0) return kIndexForged;
  if (IndexHasUnsealedLines(data, length)) return kIndexUnsealed;
  // A version 1 seal does not cover a backup, and a backup count of 0 says there was none, so
  // backup bytes here are vouched for by nothing.
  if (files->backupLength > 0 && (seal->version == 1 || seal->backupCount == 0)) return kIndexBackupUnsealed;
  NIndexChain chain;
  IndexChainBegin(&chain, key, task);
  u8 diff = 0;
  bool shaped = true;
  NLineReader lines;
  LineReaderInit(&lines, data, length);
  const char* line;
  i64 n;
  while (shaped && chain.count < seal->count && LineReaderNext(&lines, &line, &n)) {
    u8 stored[32];
    // The minimum of 66 is one body byte, a bar and 64 hex digits, which keeps line[n - 65] in
    // range. With n = 200 the bar is at 135, the MAC text starts at 136, and the MAC covers bytes
    // 0 to 134.
    if (n < 66 || n > 0x7FFFFFFF || Bars(line, n) != 5 || line[n - 65] != '|' || !ParseHex32(line + n - 64, 64, stored)) {
      shaped = false;
      break;
    }
    u8 mac[32];
    Mac(&chain.key, chain.mac, 32, line, static_cast<i32>(n - 65), mac);
    // Mismatches are gathered in diff and judged once at the end, so the loop does not stop at the
    // first bad MAC.
    diff |= static_cast<u8>(CtMemEqual(mac, stored, 32) ^ 1);
    // The chain goes on from the computed MAC, not the stored one.
    memcpy(chain.mac, mac, 32);
    chain.count++;
  }
  u8 sealMac[32];
  if (seal->version == 1) {
    SealMac(&chain.key, chain.count, chain.mac, sealMac);
  } else {
    NIndexChain backup;
    BackupChainBegin(&backup, key, task);
    shaped = shaped && BackupVerifies(&backup, files->backup, files->backupLength, seal->backupCount);
    SealMac2(&chain.key, seal->run, chain.count, chain.mac, backup.count, backup.mac, sealMac);
    IndexChainRelease(&backup);
  }
  diff |= static_cast<u8>(CtMemEqual(sealMac, seal->mac, 32) ^ 1);
  bool counted = chain.count == seal->count;
  IndexChainRelease(&chain);
  const char* rest;
  i64 restLength = LineReaderRest(&lines, &rest);
  // One line may follow the sealed ones, left by an interrupted move-in; it is not counted in
  // sealedLength, and the caller must judge it.
  if (!shaped || !counted || diff != 0 || !IndexTailIsOneLine(rest, restLength)) return kIndexForged;
  *sealedLength = lines.pos;
  return kIndexVerified;
}

i32 LineBlobNumber(const char* line, i64 length) {
  i64 value = 0;
  i32 digits = 0;
  // Stopping at ten digits keeps value well inside i64, so the range test below is sound.
  while (digits < length && digits < 10 && line[digits] >= '0' && line[digits] <= '9') {
    value = value * 10 + (line[digits] - '0');
    ++digits;
  }
  // "000042.bin|" gives 42, while "42.bin|" has too few digits and gives 0. The length test comes
  // before memcmp so a cut line is not read past its end.
  if (digits < 6 || value < 1 || value > 2147483647 || length < digits + 5 || memcmp(line + digits, ".bin|", 5) != 0) {
    return 0;
  }
  return static_cast<i32>(value);
}
