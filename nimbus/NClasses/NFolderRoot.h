// A folder the program keeps its own files in (its data folder, its settings folder), reached once by
// its path and checked, and from then on only through its handle. A path text is looked up afresh at
// every use, so a folder on the way, or the file itself, swapped for a link (a symbolic link, a
// junction, a mount point, a Unix symlink under Wine) would carry a write or a read wherever the link
// points: an elevated program would truncate, append to or create files in protected folders, and read
// them back. Here:
//   - the folder itself must be a plain folder (no reparse point of any tag) whose final path is the
//     path it was opened by (no link or substituted drive on the way), on a local fixed volume;
//   - every folder and file below it is opened relative to its parent's handle, one segment at a time,
//     never following a reparse point, and must be a plain folder or file found exactly where its
//     parent's final path says (Wine opens through a Unix symlink even when asked not to; its final path
//     tells);
//   - a file that is replaced is written whole into a temporary file created beside it through the same
//     handle, then renamed over it relative to that handle (a link in its place is replaced, never
//     followed).
// A reparse point where a plain folder or file is expected is refused with kFolderRootLink and logged.
// What Wine 8 keeps of handle-relative acts is in NFileAt.h.
#pragma once
#include "NByteArray.h"
#include "NFileAt.h"

// Results beyond the system's error numbers (customer codes, bit 29 set).
enum : u32 {
  kFolderRootLink = 0x20000101,      // a link or other reparse point where a plain folder or file belongs,
                                     // or an entry whose final path is elsewhere (reached through one)
  kFolderRootNotLocal = 0x20000102,  // the folder is not on a local fixed volume
  kFolderRootTooLarge = 0x20000103,  // a file larger than the caller reads
  kFolderRootNotFolder = 0x20000104, // a plain file where a folder belongs, or the other way round
};

struct NFolderRoot {
  NString path;            // as opened: the text given (trailing separators cut), or parent's path + "\" + name
  NString finalPath;       // where it is, in the plain drive form; equal to path but for ASCII case
  NFileHandle handle;      // the folder, open for listing and reaching entries below it
  NFileIdentity identity;
};

void FolderRootInit(NFolderRoot* root);
void FolderRootRelease(NFolderRoot* root);

// Opens the folder at an absolute drive path ("C:\..." or "\\?\C:\..."; "/" taken as "\"). Each open
// fails on a held root: root must be empty (FolderRootInit or released) and stays empty on failure.
u32 FolderRootOpen(NFolderRoot* root, const char* path);
enum NFolderRootFlag : u32 {
  kFolderRootCreate = 0x1,  // missing folders on the way (and the folder itself) are created
  // A folder whose reparse point is no link (a cloud file placeholder: the tag is not a name surrogate) is
  // accepted on the way; a link of any kind is still refused, and so is an entry found elsewhere.
  kFolderRootPlaceholders = 0x2,
};
// Opens the folder at relative (one or more segments joined by "\") below parent.
u32 FolderRootOpenFolder(const NFolderRoot* parent, const char* relative, u32 flags, NFolderRoot* out);

enum NFolderRootMode : u32 {
  kFolderRootRead = 0,         // an existing file, for reading
  kFolderRootReadWrite = 1,    // an existing file, for reading and writing
  kFolderRootOpenAlways = 2,   // reading and writing, created empty (with its folders) when missing
  kFolderRootAppend = 3,       // reading and appending only (every write lands at the end of the file,
                               // also beside other processes), created (with its folders) when missing
};
// Opens the file at relative below root; out must be empty and stays empty on failure.
u32 FolderRootOpenFile(const NFolderRoot* root, const char* relative, u32 mode, NFileHandle* out);
// The whole file when it holds at most max bytes (an empty array for an empty file); kFileAtNotFound
// when it is missing, kFolderRootTooLarge when it is larger.
u32 FolderRootReadFile(const NFolderRoot* root, const char* relative, u64 max, NByteArray* out);
// Writes the file whole (creating its folders): readers see the old bytes or the new ones. On failure
// the old file stays as it was and no temporary file is left.
u32 FolderRootReplaceFile(const NFolderRoot* root, const char* relative, const void* data, u32 length);
// Deletes the plain file at relative (a link there is refused, never followed); 0 when it is gone,
// also when it was missing.
u32 FolderRootDeleteFile(const NFolderRoot* root, const char* relative);
// What the entry at relative is (not followed); kFileAtNotFound when it is missing.
u32 FolderRootQuery(const NFolderRoot* root, const char* relative, NFileAtInfo* out);
