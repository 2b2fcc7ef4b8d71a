// What the quarantine's files share: the folders it works in, the runs this process writes, the bytes
// of its files and the folder a restore writes into. The quarantine lock is held around every use.
#pragma once
#include "Quarantine.h"
#include "QuarantineIndex.h"
#include "QuarantineKey.h"
#include "QuarantineSeal.h"

// The files of a run folder.
extern const char kIndexName[];      // "index.txt"
extern const char kRegBackupName[];  // "reg_backup.jsonl"
extern const char kSealName[];       // "index.seal"

// ---- Folders (QuarantineFolders.cpp) ----

// The data folder, the quarantine folder and a run folder, each opened once and checked.
struct Folders {
  NVerifiedFolder data;
  NVerifiedFolder quarantine;
  NVerifiedFolder run;
  u32 refused;  // the data folder's refusal (DataFolderOpen), 0 when it opened
};

void FoldersInit(Folders* f);
void FoldersRelease(Folders* f);

enum FolderOpen { kFolderOpened, kFolderMissing, kFolderRefused };

// The folder name inside parent, created first when create is set.
FolderOpen OpenChildFolder(NVerifiedFolder* parent, const char* name, bool create, u32 flags, NVerifiedFolder* out);

// The data folder as DataFolderOpen chooses, opens and checks it (f->refused receives its refusal), held
// from then on as the folder the quarantine's acts start from: its handle is taken over, and the name the
// system records for that handle, against which the folders below it are checked, is asked once.
bool OpenDataFolder(Folders* f);

// Opens the data folder (OpenDataFolder), the quarantine folder in it and, with a task, the run folder;
// the last two are created first when create is set.
FolderOpen OpenFolders(Folders* f, const char* task, bool create, u32 runFlags = 0);

// why (optional) receives the reason a folder was refused: the data folder's own, or kQuarantineFolderRefused.
void SetWhy(const char** why, const Folders* f, FolderOpen state);

// The run's seal, when it holds one exactly as the writer spells it.
bool ReadRunSeal(const NVerifiedFolder* run, NIndexSeal* seal);

// The whole of an open file when it holds 1 to max bytes; else empty.
NByteArray ReadAll(NFileHandle* h, i64 max);

// Something of any kind takes the name in folder (anything but "not found" counts).
bool EntryExists(NVerifiedFolder* folder, const char* name);

// ---- Hashing (QuarantineHashing.cpp) ----

// The SHA-256 of the whole open file, read from its start (64 lower-case hex digits); size receives the
// bytes read.
bool DigestFile(NFileHandle* h, char hex[65], u64* size);

// The two open files hold the same bytes.
bool SameBytes(NFileHandle* a, NFileHandle* b);

// ---- The runs this process started (QuarantineIndexCache.cpp) ----

// A run this process started, the only kind it appends to: another program of the user can make a
// folder under any name in the quarantine, or put one back, and a run continued from what is on disk
// would carry what that program wrote under the program's seal. Its chains live here, never read back.
struct StartedRun {
  NString task;           // empty: a free slot
  NFileIdentity folder;   // the run folder this process created
  char runId[kRunIdChars + 1];
  NIndexChain index;      // the chains as they stand, with the key
  NIndexChain backup;
  i64 indexSize;          // the files' sizes as this process left them
  i64 backupSize;
  i32 highest;            // the highest blob number indexed
};

void ReleaseRun(StartedRun* r);
// The run of task this process started and still keeps, or null.
StartedRun* FindStartedRun(const char* task);

// The slot of the next run this process starts: the oldest of the runs kept, released.
StartedRun* NextRunSlot();

// ---- Appends to a run, and its seal (QuarantineSealResume.cpp) ----

// The reason for a key store status: kQuarantineKeyStoreUnsafe, or missing for any other failure.
const char* KeyStoreRefusal(NKeyStoreStatus status, const char* missing);

// A run file opened for an append, with the run it belongs to.
struct RunAppend {
  Folders f;
  StartedRun* run;
  NFileHandle file;
  const char* refusal;
};

// Opens the run of task for an append to its file name (the index or the backup), starting the run when
// this process has none of that task. False when the run refuses it (the reason in refusal).
bool RunAppendBegin(RunAppend* a, const char* task, const char* name, const char** why);

// Closes the run file; why (optional) receives the run's refusal, if any.
void RunAppendEnd(RunAppend* a, const char** why);

// Writes line at the end of the file, flushed, then the seal of the run's chains as they now stand.
bool RunAppendWrite(RunAppend* a, const NString* line);

// Takes a failed append back: the file cut to size, and the seal of the chains (set back by the caller).
void RunAppendTakeBack(RunAppend* a, i64 size);

// ---- Restore (QuarantineRestore.cpp) ----

// The folder a sealed item may be restored into: the folder its run's clean acted on, when the item's
// path lies strictly inside it, that folder is (or lies inside) a folder of the rules as they resolve now,
// and the gate passes both. Items of the older format are never restored; their folder (for a purge that
// looks whether their file is back) is the rule folder that holds their path. Empty when there is none.
NString RestoreFolderOf(const NIndexItem* item);
