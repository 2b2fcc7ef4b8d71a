// The quarantine: files a run does not delete outright are moved into "<data folder>\quarantine\<task>"
// as numbered blobs with an index that maps each back to where it came from, and can be restored or
// purged later. Every operation holds the quarantine lock from start to end.
#pragma once
#include "AppReplyError.h"
#include "NClasses/NString.h"
#include "VerifiedFile.h"

NString QuarantineDir();  // created when missing

// Moves the file path into the run's folder and indexes it; the index line is written and flushed
// before the move and taken back when the move fails, so a moved file is never left unindexed.
bool QuarantineFile(const char* task, const char* path, u64 size);
// The same for a file of a cleaned folder: the move goes through a handle checked against folder, and
// the result says why a file was not moved (kFileActOther for refusals of the task id, path or index).
NFileActResult QuarantineFileIn(const NVerifiedFolder* folder, const char* task, const char* path, u64 size);

// Restores the run's files and registry records; returns the items restored, *fail the failures.
i32 RestoreTask(const char* task, i32* fail);
// The registry half; adds its failures to *fail.
i32 RestoreRegistryBackup(const char* task, i32* fail);
// Removes run folders older than days (0: all); returns how many went, *failed (optional) how many
// could not be removed.
i32 PurgeQuarantine(i32 days, i32* failed);

// True when the path has attributes (a file, a folder, or a link of either kind).
bool FileOrDirExists(const char* path);
// Last-write time in Unix seconds; false when it cannot be read.
bool GetFileMtime(const char* path, i64* seconds);
// Moves or renames a file, copying across volumes, never replacing; acts through a handle checked
// against the file's own folder, so a link is never moved through.
bool MoveFileUtf8(const char* source, const char* target);

// Bridge entry points, each one row of the method table; both answer at once on the UI thread.
// zp.restore: {"ok":N,"fail":M}; an empty "task" sets error ENOTASK "no task id" and returns empty.
NString ZpRestoreReply(const char* args, NAppError* error);
// zp.purgeQuarantine: {"ok":true,"removed":N,"failed":F}.
NString ZpPurgeQuarantineReply(const char* args);
