// The quarantine: files a run does not delete outright are moved into "<data folder>\quarantine\<task>"
// as numbered blobs with an index that maps each back to where it came from, and can be restored or
// purged later. Every operation holds the quarantine lock from start to end.
//
// The data folder, the quarantine folder and the run folder must each be a plain folder whose final
// path is where the program put it: a link there would carry the blobs and the index (or a restore's
// reads) elsewhere, so such a folder is refused and the reason given (kQuarantineFolderRefused).
#pragma once
#include "AppReplyError.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NString.h"
#include "VerifiedFile.h"

extern const char kQuarantineFolderRefused[];  // "数据文件夹或隔离区是链接或不在应在的位置，已拒绝使用"
// Left in a run folder by a restore until every file of the run is back: while it is there a purge
// deletes only blobs whose file is back in place byte for byte.
extern const char kRestoreMarkerName[];  // "restore.started"
// Why a restore did not start: its mark could not be left in the run folder.
extern const char kRestoreNotMarked[];  // "无法在隔离区记录恢复进度，已拒绝恢复"
extern const char kRestoreUnsealed[];    // "该隔离批次无法校验（已被改动，或不是本程序写入的），不能恢复，只能清除"
extern const char kRestoreForged[];      // "该隔离批次的索引或文件未通过校验，已拒绝恢复，没有写入任何文件"
extern const char kRestoreNeedsAdmin[];  // "该隔离批次由管理员身份的清理写入，请以管理员身份运行后恢复"
extern const char kRestoreUserRun[];     // "该隔离批次在非管理员身份下写入，...，请以普通身份运行后恢复"
// Why a move-in or a restore was refused by the key store (QuarantineKey.h): an elevated process with no
// machine key never falls back to the user scope's; a store whose owner or access list is not the
// program's is not used; a restore that cannot have its run's key says so, not that the run was forged.
extern const char kQuarantineNoMachineKey[];    // "以管理员身份运行时无法打开或创建本机的隔离区密钥，..."
extern const char kQuarantineKeyStoreUnsafe[];  // "本机隔离区密钥存储的所有者或权限不是本程序设置的，..."
extern const char kRestoreKeyMissing[];         // "该隔离批次所用的密钥在本机上不存在或无法读取，不能恢复"
// A move-in into a run folder this process did not make, or whose files another program changed.
extern const char kQuarantineRunNotOurs[];  // "隔离批次的文件夹不是本次运行创建的，或已被其他程序改动，已拒绝写入"
// A run sealed with the machine's key that is not live: restored whole or purged before (and put back),
// or sealed before runs were entered as live.
extern const char kRestoreNotLive[];  // "该隔离批次已恢复或已清除（或由旧版本写入），..."
// A registry backup that no seal of its run covers (written by another program, or copied from another run).
extern const char kRestoreBackupUnsealed[];  // "该隔离批次的注册表备份没有校验信息或不属于该批次，..."

NString QuarantineDir();  // its text (the data folder's "quarantine"); nothing is created

// The task id of a new run: prefix, the Unix seconds, "_", sequence modulo 1000 in three digits, then "_"
// and eight hex digits from the system's generator, so that no other program can tell the name of a run
// folder before the run makes it. Empty when the generator fails: such a run moves nothing in.
NString QuarantineRunId(const char* prefix, i32 sequence);

// A run is written only by the process that started it: its folder is made at its first move-in (or
// backup record), exclusively, under a task id with an unpredictable part (QuarantineRunId); an existing
// folder of that name, or one whose files changed since this process wrote them, refuses the move-in
// (kQuarantineRunNotOurs). An elevated process seals with the machine's key or refuses
// (kQuarantineNoMachineKey, kQuarantineKeyStoreUnsafe, logged).
//
// Moves the file path of a cleaned folder into the run's folder and indexes it, through a handle checked
// against folder; the sealed index line (with the SHA-256 of the bytes read through the checked handle
// just before the move) and the seal are written and flushed before the move and taken back when the
// move fails, so a moved file is never left unindexed. The result says why a file was not moved
// (kFileActOther for refusals of the task id, path or index).
// why (optional) receives kQuarantineFolderRefused when the quarantine's folders were refused.
NFileActResult QuarantineFileIn(NVerifiedFolder* folder, const char* task, const char* path, u64 size,
                                const char** why = nullptr);
// The same for the entry listed of folder (path is its full path, recorded in the index).
NFileActResult QuarantineEntryIn(NVerifiedFolder* folder, const NFileAtEntry* listed, const char* task, const char* path,
                                 u64 size, const char** why = nullptr);

// Restores the run's files and registry records; returns the items restored, *fail the failures. The run
// is checked whole first (QuarantineSeal.h): its index and its registry backup must verify under a key
// this process may use for it (the machine's key when elevated, the user scope's when not), a run of the
// machine's key must be live, and every blob left must be the one its line names; otherwise nothing is
// written and why receives the reason (kRestoreUnsealed for an index with lines no seal covers,
// kRestoreBackupUnsealed, kRestoreForged, kRestoreNeedsAdmin, kRestoreUserRun, kRestoreKeyMissing,
// kQuarantineKeyStoreUnsafe, kRestoreNotLive). A run whose every file is back is live no more. A restore
// that cannot
// then mark the run folder as being restored (kRestoreMarkerName) restores nothing (kRestoreNotMarked). A
// file goes back only into the folder the run's clean acted on, when that still is (or lies inside) a
// rule's folder and the gate passes it and the file's path. A file is copied into a new file created in
// its checked parent folder, kept marked for deletion until all of it is written and flushed, and only
// then is its blob deleted: a restore cut short at any moment leaves the blob and no file at the target,
// and the next restore completes it.
i32 RestoreTask(const char* task, i32* fail, const char** why = nullptr);
// The registry half alone, of a run that verifies whole; adds its failures to *fail.
i32 RestoreRegistryBackup(const char* task, i32* fail);
// Applies the records of a verified registry backup; adds its failures to *fail.
i32 ApplyRegBackup(const char* data, i64 length, i32* fail);
// Appends one registry backup record (one JSON object of the reg_backup.jsonl format, no line end) to
// the run's backup and seals it with the run, before the caller changes what it backs up. False when the
// record is malformed or the run refuses it (why, optional, receives the reason).
bool QuarantineRegBackupAppend(const char* task, const char* record, const char** why = nullptr);
// Removes run folders older than days (0: all); returns how many went, *failed (optional) how many
// could not be removed. A run whose restore has not finished keeps every blob whose file is not back in
// place byte for byte.
i32 PurgeQuarantine(i32 days, i32* failed, const char** why = nullptr);

// The whole file name of the run's folder when it holds 1 to max bytes, read through the checked run
// folder; empty otherwise. The caller holds the quarantine lock.
NByteArray ReadRunFile(const char* task, const char* name, i64 max, const char** why);


// Bridge entry points, each one row of the method table; both answer at once on the UI thread.
// zp.restore: {"ok":N,"fail":M} (and "error" when the quarantine was refused); an empty "task" sets
// error ENOTASK "no task id" and returns empty.
NString ZpRestoreReply(const char* args, NAppError* error);
// zp.purgeQuarantine: {"ok":true,"removed":N,"failed":F} (and "error" when the quarantine was refused).
NString ZpPurgeQuarantineReply(const char* args);
