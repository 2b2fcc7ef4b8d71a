// The authentication of a quarantine run's index. The run folder lies in the user's data folder, which
// any program of the user can write; an elevated restore must put back only what this program moved, to
// where it was. So every index line carries, besides the blob name, the path and the size, the SHA-256 of
// the blob, the folder the clean acted on, and a MAC (HMAC-SHA-256) that chains it to the line before it;
// the first line is chained to the task id and the key. The run's registry backup (reg_backup.jsonl) is
// part of the run: its records are chained the same way under the same key. A seal file (index.seal)
// carries the key's scope and id, the run's unpredictable id, the number of index lines and of backup
// records and a MAC over all of it and both chains' last MACs. A line or record changed, added, removed,
// reordered or copied from another run, or a blob swapped, no longer verifies.
//
// Keys (QuarantineKey.h): a per-machine key that only administrators can read, for runs written by an
// elevated program; a public key for the runs of a program without elevation, whose restore then runs
// without elevation too and can write nothing its user could not.
#pragma once
#include "NClasses/NString.h"
#include "crypto/NHmac.h"

constexpr i32 kRunKeyBytes = 32;
constexpr i32 kRunKeyIdChars = 16;

enum NRunScope : i32 {
  kRunScopeMachine = 1,  // the machine's key: restorable only by an elevated program
  kRunScopeUser = 2,     // the public key: restorable only without elevation
};

// A key, its scope and its id (lower-case hex digits, or "user" for the public key).
struct NRunKey {
  i32 scope;
  char id[kRunKeyIdChars + 1];
  u8 bytes[kRunKeyBytes];
};
void RunKeyWipe(NRunKey* key);
// The public key of the user scope.
void UserScopeRunKey(NRunKey* out);
// An id as the stores write them: 1 to 16 lower-case hex digits, or "user".
bool IsValidRunKeyId(const char* id);

// The MAC chain of one run's index under a key.
struct NIndexChain {
  NHmacKey32 key;
  u8 mac[32];  // the MAC of the last line (the run's start while there is none)
  u32 count;   // lines so far
  i32 scope;
  char id[kRunKeyIdChars + 1];
};
// Starts the chain of the run task (its MAC before the first line).
void IndexChainBegin(NIndexChain* chain, const NRunKey* key, const char* task);
// Starts the chain of the run's registry backup (reg_backup.jsonl) under the same key, bound to the task
// the same way but apart from the index's, so that no line of one file continues the other.
void BackupChainBegin(NIndexChain* chain, const NRunKey* key, const char* task);
void IndexChainRelease(NIndexChain* chain);
// The sealed line of one blob, advancing the chain: "%s|%s|%llu|%s|%s|%s\n" with the blob name, the path
// it came from, its size, its SHA-256 (64 lower-case hex digits), the folder the clean acted on and the
// line's MAC (64 lower-case hex digits). The texts must hold no '|', CR or LF.
NString IndexChainLine(NIndexChain* chain, const char* blob, const char* source, u64 size, const char* sha256,
                       const char* folder);
// Advances a backup chain by one record line (without its LF). The backup's records stay as their
// readers know them; only the seal carries their MAC.
void BackupChainAdd(NIndexChain* chain, const char* line, i32 length);

// A run's unpredictable identity, drawn when the run starts: 32 lower-case hex digits.
constexpr i32 kRunIdChars = 32;
bool IsValidRunId(const char* id);
// The seal of a run as its two chains stand: "zptidy-seal 2|<scope>|<key id>|<run id>|<index lines>|
// <backup records>|<MAC hex>\n". The MAC covers the run id, both counts and both chains' last MACs.
NString RunChainSeal(const NIndexChain* index, const NIndexChain* backup, const char* runId);

struct NIndexSeal {
  i32 version;  // 1: the index alone (written before runs had an id and a sealed backup); 2: both
  i32 scope;
  char id[kRunKeyIdChars + 1];
  char run[kRunIdChars + 1];  // empty for version 1
  u32 count;
  u32 backupCount;  // 0 for version 1
  u8 mac[32];
};
// The whole seal file; false for anything that is not exactly one seal line as the writer spells it.
bool ParseIndexSeal(const char* data, i64 length, NIndexSeal* out);

enum NIndexCheck : i32 {
  kIndexVerified = 0,
  kIndexUnsealed = 1,        // no seal, or lines of the older format: written before indexes were sealed
  kIndexForged = 2,          // a line, a record, a count or the seal does not verify
  kIndexBackupUnsealed = 3,  // a registry backup that the seal does not cover at all
};
// The files of one run as a restore read them (either may be empty).
struct NRunFiles {
  const char* index;
  i64 indexLength;
  const char* backup;
  i64 backupLength;
};
// Verifies the run's index and registry backup under key against its seal: the index's first lines, as
// many as the seal says, each a sealed line whose MAC continues the chain; the backup's records, exactly
// as many as the seal says and nothing after them; and the seal's MAC (constant-time comparisons).
// sealedLength receives the bytes the index's sealed lines take. What may follow them in the index is
// what a move-in cut short leaves (the line is written before the seal that covers it, and the file moves
// after both): at most one line, whole or cut, whose blob never arrived (the caller looks); more is
// kIndexForged. A backup the seal covers none of (a seal of the older format, or one counting no record)
// is kIndexBackupUnsealed.
NIndexCheck VerifyRun(const NRunFiles* files, const NIndexSeal* seal, const NRunKey* key, const char* task,
                      i64* sealedLength);
// The blob number a line begins with ("000001.bin|..."), 0 when it does not begin with a blob name.
i32 LineBlobNumber(const char* line, i64 length);
// An index that holds a line of the older format (no hash, no folder, no MAC). A cut last line is none:
// a sealed line cut after its size field has the older format's two '|'.
bool IndexHasUnsealedLines(const char* data, i64 length);
// What follows an index's sealed lines is what a move-in cut short may leave: nothing, one whole line, or
// one line cut short.
bool IndexTailIsOneLine(const char* rest, i64 length);
