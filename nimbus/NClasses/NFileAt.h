// Entries reached from a folder handle that was checked, never through a path that is looked up again.
// A path text is resolved afresh at every use, so a folder on the way that another program swaps for a
// link between a check and an act turns the act elsewhere. A handle is not: an entry opened relative to
// a held folder handle is looked up in that very folder, and a delete (by disposition) or a rename acts
// on the object the handle holds. Every open here refuses to follow a link at the entry itself.
//
// Wine 8 keeps only part of this (probed): its server stores with each handle the path the entry was
// reached by and acts by that path. Reads and writes go through the held file, and an entry opened or
// created relative to a held folder is the one in that folder; but the path stored for it is the folder's
// stored path and the name, resolved afresh (through whatever the folder's name leads to by then), a
// delete happens at the last close as a stat of the stored path (which must still find the same file)
// followed by an unlink of it, and a rename renames the stored path with no check at all. So under Wine a folder on the way that is swapped while an act runs can still turn the act,
// and a check made afterwards can be turned the same way. Two things hold on both systems: a folder held
// with kFileAtHold cannot be renamed or deleted by another handle while it is open (a swap of it is
// refused), and what a handle holds can be checked (its identity, and the name the system records for
// it, which shows a link followed on the way). Callers hold the folders they act in, check each entry
// they open against its listing, and report an act as done only when its effect is seen.
#pragma once
#include "NFileHandle.h"

// Which file on which volume: two names of one file (hard links) share it.
struct NFileIdentity {
  u64 volume;  // volume serial number
  u64 index;   // file index within the volume
};

inline bool FileIdentityEquals(const NFileIdentity* a, const NFileIdentity* b) {
  return a->volume == b->volume && a->index == b->index;
}

// What a handle holds. Times are FILETIME counts (100 ns since 1601), 0 when unknown (the change time is
// never asked for).
struct NFileAtInfo {
  u32 attributes;  // the system's FILE_ATTRIBUTE_* bits
  u32 links;       // names of the file (1 for a file without other hard links)
  u64 size;        // end of file; 0 for a folder
  i64 creationTime;
  i64 lastAccessTime;
  i64 lastWriteTime;
  i64 changeTime;
  NFileIdentity identity;
};

enum NFileAtKind : u32 {
  kFileAtAnyKind = 0,
  kFileAtFile = 1,       // refuses a folder
  kFileAtDirectory = 2,  // refuses anything else
};

// Access wanted on an opened entry; reading its attributes is always included.
enum NFileAtAccess : u32 {
  kFileAtReadData = 0x1,
  kFileAtWriteData = 0x2,
  kFileAtWriteAttributes = 0x4,
  kFileAtDelete = 0x8,
  kFileAtList = 0x10,  // a folder: list it and reach entries below it
  // No other handle may rename or delete the entry while this one is open (one that already may fails
  // the open with a sharing violation). A folder held so stays where its path says for as long as the
  // acts below it run, under Wine too, where the server acts by that path.
  kFileAtHold = 0x20,
  // No other handle with data or delete access may be open on the entry; the open fails while one is.
  kFileAtExclusive = 0x40,
  kFileAtAppendData = 0x80,  // append only: every write lands at the end of the file (no other write access)
};

// A name that is one plain segment: not empty, not "." or "..", none of '\', '/', ':' (a stream), NUL,
// and at most 255 UTF-16 units. Only such names are looked up below a folder handle.
bool FileAtNameValid(const char* name);

// The system's error numbers for "no such file" and "no such path" (a folder on the way is missing).
constexpr u32 kFileAtNotFound = 2;
constexpr u32 kFileAtPathNotFound = 3;
// An open of an entry whose delete is pending (it goes when its last handle closes). The system reports
// this as "access denied"; it is told apart here, as it means the name is about to be free.
constexpr u32 kFileAtDeletePending = 303;
constexpr u32 kFileAtSharingViolation = 32;
constexpr u32 kFileAtExists = 183;  // a creation found an entry of that name

// Each call returns 0 on success or the system error number. Opens never replace a held handle: out
// must be empty (FileHandleInit) and stays empty on failure.

// Opens an absolute path (its "\\?\" long form) without following a link at its last segment.
u32 FileAtOpenPath(const char* longPath, u32 access, u32 kind, NFileHandle* out);
// Opens name inside the folder dir holds.
u32 FileAtOpen(const NFileHandle* dir, const char* name, u32 access, u32 kind, NFileHandle* out);
// Creates name as a new file inside the folder dir holds (never an existing entry of any kind), opened
// for reading and writing its data and attributes and for deletion.
u32 FileAtCreate(const NFileHandle* dir, const char* name, NFileHandle* out);
// The same under a name of this process's own, unused in dir ("~<process>-<counter>" and suffix), for
// bytes written whole before they are renamed into place.
u32 FileAtCreateTemporary(const NFileHandle* dir, const char* suffix, NFileHandle* out);
// Opens the folder name inside the folder dir holds, creating it when missing, for listing and
// reaching entries below it.
u32 FileAtCreateDirectory(const NFileHandle* dir, const char* name, NFileHandle* out);
// Creates the folder name inside the folder dir holds, failing (kFileAtExists) when any entry
// holds the name: a folder made here is one nobody else made first.
u32 FileAtCreateNewDirectory(const NFileHandle* dir, const char* name, NFileHandle* out);
bool FileAtQuery(const NFileHandle* h, NFileAtInfo* out);
// What an open entry is, in one query of the system: attributes, links, size, times and index, and the
// name its handle has within its volume ("\Users\..."; the system's own record of where the handle
// was opened, which a link followed on the way shows). The volume serial is left 0: the caller knows
// the volume from the folder the entry was opened in. volumeName may be null.
bool FileAtQueryOpened(const NFileHandle* h, NFileAtInfo* out, NString* volumeName);
// The file index alone (the identity without its volume), in the system's cheapest query: under Wine it
// stays inside the process, where the volume or the handle's name each cost a round trip.
bool FileAtQueryIndex(const NFileHandle* h, u64* index);
// A new file that appears whole or not at all: from the moment it exists it is deleted when its handle
// closes, a killed process included, until it is kept. Where the system can take a close-time delete
// back, the file is created under its own name and the delete is taken back; where it cannot (Wine), it is
// created under a temporary name beside it and kept by giving it its name as a second link, the
// temporary name going with the close. Only a volume offering neither gets a file that is marked for
// deletion right after its creation, a kill between the two leaving it behind.
struct NFileAtTransient {
  NFileHandle file;        // the new file: its data and attributes read and written through this
  const NFileHandle* dir;  // the folder it is kept in (borrowed)
  NString name;            // the name it is kept under
  u32 how;                 // how it is kept (private)
  bool kept;
};
void FileAtTransientInit(NFileAtTransient* t);
// Creates the file that is to be name inside the folder dir holds. An existing entry of that name fails
// the creation (or the keep, should it appear meanwhile).
u32 FileAtTransientCreate(const NFileHandle* dir, const char* name, NFileAtTransient* out);
// Makes the file permanent under its name, never replacing an existing entry.
u32 FileAtTransientKeep(NFileAtTransient* t);
// Closes the file: one that was not kept is gone.
void FileAtTransientRelease(NFileAtTransient* t);
// Copies the bytes of source, from its start, to out at its position; false on any short read or write.
bool FileAtCopyData(const NFileHandle* source, const NFileHandle* out);
// Marks the entry for deletion when its last handle closes, or takes the mark back.
u32 FileAtSetDeletePending(const NFileHandle* h, bool pending);
// Marks a read-only file for deletion without taking its read-only attribute away, where the system
// can (the attribute belongs to the file, which other names may still hold).
u32 FileAtSetDeletePendingKeepingReadOnly(const NFileHandle* h);
// Renames the entry h holds to name inside the folder dir holds; never replaces an existing entry.
u32 FileAtRename(const NFileHandle* h, const NFileHandle* dir, const char* name);
// The same, replacing a file (or a link, itself) that holds name; never a folder.
u32 FileAtRenameReplacing(const NFileHandle* h, const NFileHandle* dir, const char* name);
// Locks the whole of the file h holds for shared use: until FileAtUnlock (or the handle's close) no
// handle can write to it, reads stay allowed everywhere. ERROR_LOCK_VIOLATION when another handle holds
// a lock on it.
u32 FileAtLockShared(const NFileHandle* h);
void FileAtUnlock(const NFileHandle* h);
// Sets the times of from (those that are not 0) and, with attributes, its attributes.
u32 FileAtSetBasic(const NFileHandle* h, const NFileAtInfo* from, bool attributes);
// Sets only the attributes (0 stands for "none": the normal attribute).
u32 FileAtSetAttributes(const NFileHandle* h, u32 attributes);

// One entry of a folder as its listing through the handle shows it.
struct NFileAtEntry {
  const char* name;  // UTF-8, valid during the call
  u32 attributes;
  u64 size;
  u64 allocated;
  i64 lastWriteTime;
  u64 index;  // the file index within the volume (the second half of its identity)
};
typedef bool (*NFileAtListFn)(const NFileAtEntry* entry, void* user);  // false stops
// Lists the folder dir holds, "." and ".." left out; 0 when the whole listing was read (or fn stopped
// it). A listing that could not show every entry is an error even though fn saw the others: a name
// that has no UTF-8 form gives ERROR_INVALID_NAME once the rest was listed.
u32 FileAtList(const NFileHandle* dir, NFileAtListFn fn, void* user);
// The entry name directly in the folder dir holds, as the folder's listing shows it; out->name points
// at found, which receives the name as the folder spells it. ERROR_FILE_NOT_FOUND when there is none.
// The listing is asked through a handle of its own on the same folder, so what dir was used for stays
// as it was.
u32 FileAtFind(const NFileHandle* dir, const char* name, NFileAtEntry* out, NString* found);

// The final path of the entry h holds, in the plain drive form ("C:\..." or "\\server\...", no trailing
// separator); empty when the system cannot tell. driveHint (a path on the drive expected) lets Wine,
// which gives no final path beyond MAX_PATH, answer with the handle's name within its volume when that
// volume is the hint's drive.
NString FileAtFinalPath(const NFileHandle* h, const char* driveHint);
// The plain form of a final path as the system gives it: "\\?\X:\..." gives "X:\...", "\\?\UNC\s\..."
// gives "\\s\...", trailing separators cut (a drive root keeps its one).
NString FileAtPlainPath(const char* finalPath);
