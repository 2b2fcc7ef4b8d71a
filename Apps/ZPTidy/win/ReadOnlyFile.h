// Opening a file only to read it (the duplicate finder's fingerprints and hashes), by any length of
// path, and telling which file on which volume a handle reads, so that two names of one file (hard
// links) are never taken for two copies.
#pragma once
#include "NClasses/NFileAt.h"
#include "NClasses/NFileHandle.h"

// Shared for read, write and delete; paths beyond the classic limit are opened through their long form.
bool ReadOnlyFileOpen(NFileHandle* h, const char* path);
// False when the system cannot tell.
bool ReadOnlyFileIdentity(const NFileHandle* h, NFileIdentity* out);
// The handle reads the entry named by path itself, not what a link there points at: its final path is
// its folder's final path and its own name. (Under Wine a link to a file looks like a plain file.)
bool ReadOnlyFileIsItself(const NFileHandle* h, const char* path);

// What one scan learns once and reuses for every file it opens. The volume: a walk stays on its root's
// volume (it enters no mount point, junction or link), so the volume of the first file is that of all,
// and asking it is slow where it goes through a mount manager (Wine). The final paths of the last few
// folders met: a file's final path is compared with its folder's, and a remembered folder path cannot
// let a link through (a link's final path is its target's, which no folder path makes its own name).
constexpr i32 kReadOnlyScanFolders = 8;
struct NReadOnlyScan {
  u8 volumeAsked;
  u8 volumeKnown;
  u64 volume;
  NString folders[kReadOnlyScanFolders];  // folder paths as given
  NString finals[kReadOnlyScanFolders];   // and their final paths
  i32 next;                               // slot to replace next
};
void ReadOnlyScanInit(NReadOnlyScan* scan);
void ReadOnlyScanRelease(NReadOnlyScan* scan);
// ReadOnlyFileIdentity with the scan's volume (asked of the first file).
bool ReadOnlyFileIdentityIn(NReadOnlyScan* scan, const NFileHandle* h, NFileIdentity* out);
// ReadOnlyFileIsItself with the folder's final path remembered by the scan.
bool ReadOnlyFileIsItselfIn(NReadOnlyScan* scan, const NFileHandle* h, const char* path);

// The two parts of an identity, asked apart (ReadOnlyFileIdentityIn asks the volume once per scan).
bool ReadOnlyFileVolume(const NFileHandle* h, u64* volume);
bool ReadOnlyFileIndex(const NFileHandle* h, u64* index);
// The scan's remembered final path of a folder, or null; and remembering one (the final path is taken
// over), which returns where it is kept.
const NString* ReadOnlyScanFolder(const NReadOnlyScan* scan, const NString* folder);
const NString* ReadOnlyScanRemember(NReadOnlyScan* scan, const NString* folder, NString* final);
