// Acting on one entry of a cleaned folder, and on nothing else. A path text can name another file than
// the one that was checked: a name ending in a dot or a blank names its trimmed twin, a folder on the way
// can be swapped for a link after the check (or while the act runs), and a file link (under Wine a Unix
// symlink looks like a plain file) is deleted or moved through to its target. So nothing here follows a
// path: a folder is reached from its volume's root one level at a time, each level opened through its
// parent's handle and checked against the parent's listing (the same entry, a plain folder, and the name
// the system records for the handle being the parent's followed by its own), and held so that nobody
// renames it while the acts below it run. An entry is opened through its folder's handle and checked the
// same way against the listing that showed it; the act itself (a delete by disposition, a rename into a
// checked folder's handle, a file created in a checked folder) goes through those handles, and is
// reported as done only once its effect is seen. Failures come back in the cleaner's failure classes.
#pragma once
#include "NClasses/NHeldFolder.h"

enum NFileActResult : i32 {
  kFileActOk = 0,
  kFileActLocked = 1,   // sharing or lock violation
  kFileActDenied = 2,   // access denied (a read-only file included)
  kFileActOther = 3,    // any other failure, an unusable path, or a target that exists
  kFileActGone = 4,     // the entry no longer exists
  kFileActChanged = 5,  // it is no longer what was checked: another kind, a link, elsewhere, too young
  // The delete was taken, but another program still holds the file open: it goes when that one closes.
  kFileActPending = 6,
};

// The kind of entry an act expects to find.
enum NFileActKind : i32 {
  kFileActFile = 0,       // a regular file, no reparse point of any tag
  kFileActDirectory = 1,  // a directory that is not a reparse point
  kFileActLink = 2,       // a reparse point (removed itself, never what it points at)
};

enum NFileActFlag : u32 {
  // A read-only file loses the flag before it is deleted; never a file with other names (the flag
  // belongs to the file, not to this name), and it is set again when the delete fails.
  kFileActClearReadOnly = 0x1,
  kFileActCheckSize = 0x2,  // the file's length must equal size
};

struct NFileActCheck {
  i64 modifiedBefore;  // > 0: the file's last-write time must be known and at or before this (Unix s)
  u32 flags;           // NFileActFlag
  u64 size;            // with kFileActCheckSize
};

enum NVerifiedOpenFlag : u32 {
  kVerifiedDeletable = kHeldFolderDeletable,  // with delete access where granted, so the folder can go once empty
};

// A folder whose entries are acted on, held open (and so kept from being renamed or deleted) from its
// check to the last act.
using NVerifiedFolder = NHeldFolder;

void VerifiedFolderInit(NVerifiedFolder* folder);
void VerifiedFolderRelease(NVerifiedFolder* folder);
// Opens the folder path names: the root of its volume ("X:\" or "\\server\share\", which must be a
// volume's root and not a letter given to a folder), then every folder below it through its parent's
// handle. kFileActGone when it is missing; kFileActChanged when a link, junction or mount point lies
// anywhere on the way or is the folder itself (or it is not a folder); nothing is kept on a failure.
NFileActResult VerifiedFolderOpenPath(NVerifiedFolder* folder, const char* path, u32 flags = 0);
bool VerifiedFolderOpen(NVerifiedFolder* folder, const char* path, u32 flags = 0);  // Ok or not
// The same for a folder the cleaner empties or restores into, judged by the safety gate first
// (kFileActOther when it refuses; why, optional, receives its reason).
NFileActResult VerifiedFolderOpenCleanable(NVerifiedFolder* folder, const char* path, const char** why);
// Opens the sub-folder listed (an entry of parent's listing) through parent's handle: it must be the
// plain folder that was listed, where parent says it is.
NFileActResult VerifiedFolderOpenChild(NVerifiedFolder* folder, NVerifiedFolder* parent, const NFileAtEntry* listed,
                                       u32 flags = 0);
// The same for the sub-folder name: the plain folder of that name, where parent says it is.
NFileActResult VerifiedFolderOpenNamed(NVerifiedFolder* folder, NVerifiedFolder* parent, const char* name,
                                       u32 flags = 0);
// The entry name of folder as its listing shows it; out->name points into found. kFileActGone when
// there is none.
NFileActResult VerifiedFind(NVerifiedFolder* folder, const char* name, NFileAtEntry* out, NString* found);

// ---- Acts on an entry of a folder's listing ----

// Deletes the entry listed (of folder) when it is still what was listed and of the kind expected; check
// may be null. A directory must be empty. Ok only when the entry is gone afterwards.
NFileActResult VerifiedDeleteEntry(NVerifiedFolder* folder, const NFileAtEntry* listed, NFileActKind kind,
                                   const NFileActCheck* check);
// Moves the file listed (of folder) to the new name inside target, never replacing an existing entry.
// On one volume this renames the checked handle into target's handle; across volumes the bytes are
// copied into a new file created in target, flushed and given the source's times, kept, and only then is
// the source deleted through its handle (a process killed in between leaves both). The copy is taken
// back only when the source is seen still in place; when the source went (or its delete waits for
// another program, or what happened cannot be told) the copy stays: it may be the only one.
NFileActResult VerifiedMoveEntry(NVerifiedFolder* folder, const NFileAtEntry* listed, NVerifiedFolder* target,
                                 const char* name, const NFileActCheck* check);

// Deletes handed to the system in one folder and settled together: one listing of the folder after the
// acts tells which files went, instead of a look at every name.
struct NDeleteBatchItem {
  NString name;
  NFileAtInfo info;  // the file marked, as it was then
  u64 tag;           // the caller's
};
struct NDeleteBatch {
  NVerifiedFolder* folder;
  NDeleteBatchItem* items;
  i32 count;
  i32 capacity;
};
void DeleteBatchInit(NDeleteBatch* batch, NVerifiedFolder* folder);
// Deletes the file listed (of the batch's folder) like VerifiedDeleteEntry, but leaves the outcome to
// the settling: kFileActOk here means the delete was handed to the system. A failure is final.
NFileActResult DeleteBatchAdd(NDeleteBatch* batch, const NFileAtEntry* listed, const NFileActCheck* check, u64 tag);
// The outcome of every delete handed over since the last settling, each given to fn with its tag.
typedef void (*NDeleteSettledFn)(u64 tag, NFileActResult result, void* user);
void DeleteBatchSettle(NDeleteBatch* batch, NDeleteSettledFn fn, void* user);
void DeleteBatchRelease(NDeleteBatch* batch);  // drops what was not settled

// ---- Acts by path below a folder (each folder on the way is opened and checked like a listed one) ----

// The entry path (below folder) as its folder's listing shows it: *parent receives that folder (held
// in folder's chain until an act by path goes elsewhere), out->name points into found.
NFileActResult VerifiedReach(NVerifiedFolder* folder, const char* path, NVerifiedFolder** parent, NFileAtEntry* out,
                             NString* found);
// Deletes path (inside folder) when it is still of the kind expected; check may be null.
NFileActResult VerifiedDelete(NVerifiedFolder* folder, const char* path, NFileActKind kind, const NFileActCheck* check);
// VerifiedMoveEntry for the file path (inside folder).
NFileActResult VerifiedMove(NVerifiedFolder* folder, const char* path, NVerifiedFolder* target, const char* name,
                            const NFileActCheck* check);
// Creates path (inside folder; a file that must not exist yet) with the bytes of the open file source
// and its times and attributes. From its creation the new file is deleted when it is closed, until all
// of it is written and flushed, so a copy cut short (the process killed included) leaves nothing at path.
NFileActResult VerifiedCreateCopy(NVerifiedFolder* folder, const char* path, const NFileHandle* source,
                                  const NFileAtInfo* sourceInfo);
// Opens the file path (inside folder) for reading, checked like an act; on success out holds it and
// info (optional) what it is.
NFileActResult VerifiedOpenFile(NVerifiedFolder* folder, const char* path, const NFileActCheck* check, NFileHandle* out,
                                NFileAtInfo* info);
// Opens the file name directly inside folder (created empty when missing and create is set) for
// reading and writing, checked like an act: the regular file the folder's listing shows.
NFileActResult VerifiedOpenEntry(NVerifiedFolder* folder, const char* name, bool create, NFileHandle* out,
                                 NFileAtInfo* info);
// Deletes the (empty) folder itself through its handle, which must have been opened deletable. With
// parent (the folder holding it, or null) the name is looked at afterwards: Ok only once it is gone.
NFileActResult VerifiedDeleteSelf(NVerifiedFolder* folder, NVerifiedFolder* parent);
// The entry at path (not followed) carries the reparse attribute, whatever its tag: under Wine a Unix
// folder link has tag 0.
bool IsLinkPath(const char* path);

// ---- Text rules (no file system) ----

// What path has beyond folderText, without the separator after it (path folding). Empty when path does
// not lie strictly below folderText.
NString RelativePathBelow(const char* folderText, const char* path);
