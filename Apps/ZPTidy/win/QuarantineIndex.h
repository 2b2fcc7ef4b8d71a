// The two files of a quarantine run folder, read without the file system: index.txt (one line per
// blob: "%06d.bin|<path>|<size>\n") and reg_backup.jsonl (registry records). Both lie in a folder any
// process of the user can write, so everything read from them is checked before it is acted on.
#pragma once
#include "NClasses/NString.h"

constexpr i32 kMaxQuarantinePathBytes = 1100;
constexpr i32 kMaxSealedLineBytes = 2 * kMaxQuarantinePathBytes + 200;
constexpr i64 kMaxIndexBytes = 67108864;
constexpr i64 kMaxRegBackupBytes = 16777216;
constexpr i32 kMaxRegBackupRecordBytes = 16384;  // one record as the writer takes it

// Task ids: 1 to 64 bytes, none of LF, CR, '"', '*', '/', ':', '<', '>', '?', '\', '|', and no "..".
bool IsValidTaskId(const char* id);
// A path that fits an index line: not empty, at most 1100 bytes, no '|', CR or LF.
bool IsQuarantinablePath(const char* path);
// "%06d.bin".
NString BlobName(i32 number);
// name is one or more decimal digits, at least six, with no value above 2147483647 and the ".bin"
// suffix, exactly as BlobName writes it.
bool ParseBlobName(const char* name, i32 length, i32* number);
// The index line "%s|%s|%llu\n".
NString IndexLine(const char* blob, const char* path, u64 size);

// Every reader of the two files takes only whole lines, each ended by LF (NLineReader.h): both are only
// ever appended whole lines, so a last line without its LF is a write cut short, never a record.

// The highest blob number of an index (0 for an empty one). False when the text does not end with LF
// or a line does not begin with digits and ".bin|" or a number exceeds 2147483647.
bool IndexHighestNumber(const char* data, i64 length, i32* highest);

// One line of an index as restore reads it. A sealed line (QuarantineSeal.h) has six fields: blob name,
// path, size, SHA-256, the folder the clean acted on, MAC; a line of the older format has the first three
// (read as before: lines of more than 4 bytes, the first 1199 bytes, split at the first two '|'; lines
// without two are skipped). valid is false when the blob name is not one the program writes, the size is
// not a decimal number, or (sealed) the hash is not 64 lower-case hex digits or the folder is empty: such
// an item is a failure.
struct NIndexItem {
  NString blob;
  NString source;
  u64 size;
  bool valid;
  bool sealed;
  NString sha256;  // sealed lines only
  NString folder;  // sealed lines only
};
typedef void (*NIndexItemFn)(const NIndexItem* item, void* user);
// Returns the number of items passed to fn.
i32 ForEachIndexItem(const char* data, i64 length, NIndexItemFn fn, void* user);

// One reg_backup.jsonl record (only these keys are read).
struct NRegRecord {
  NString kind;       // "key" or "value"
  bool machine;       // "hive" is "HKLM"; any other text is the current user
  NString keyPath;
  NString valueName;
  i64 regType;        // 1 when missing
  NString dataHex;
};
void RegRecordInit(NRegRecord* r);
void RegRecordRelease(NRegRecord* r);
// False for a line of 8 bytes or less, or one whose key path is empty (the line is skipped).
bool ParseRegRecord(const char* line, i32 length, NRegRecord* out);
// The backup is restored only when its run's seal covers it, and even then a record may only put back
// what the program itself writes under the user's own hive: a tweak's per-user DWORD holding that tweak's
// own on or off value, the classic-menu server key with its empty default string, and a startup toggle's
// StartupApproved value in its 12-byte layout; "key" records only for the keys those live in. Records for
// HKLM are never restored. Keys are compared as the program spells them (ASCII case aside, and "/" is not
// "\"), value names ignoring ASCII case. data is the record's decoded data.
bool IsRestorableRegRecord(const NRegRecord* r, const u8* data, i32 length);
// The whole hex text (either case) as bytes; -1 when it holds an odd number of digits, any other
// character, or more than capacity bytes.
i32 DecodeHexData(const char* hex, u8* out, i32 capacity);
// Calls fn for each whole line of the backup, without its LF.
typedef void (*NLineFn)(const char* line, i32 length, void* user);
void ForEachLine(const char* data, i64 length, NLineFn fn, void* user);
