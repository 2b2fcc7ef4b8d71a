// Acting on one file of a cleaned folder, and on nothing else. A path text can name another file than
// the one that was checked: a name ending in a dot or a blank names its trimmed twin, a folder on the way
// can be swapped for a link after the check, and a file link (under Wine a Unix symlink looks like a
// plain file) is deleted or moved through to its target. So every act here opens the entry itself once
// (long form, links not followed), checks through that handle what it is and that its final path is the
// path it was asked for inside the folder's own final path, and then deletes or renames through the same
// handle. Failures come back in the cleaner's failure classes.
#pragma once
#include "NClasses/NString.h"

enum NFileActResult : i32 {
  kFileActOk = 0,
  kFileActLocked = 1,   // sharing or lock violation
  kFileActDenied = 2,   // access denied (a read-only file included)
  kFileActOther = 3,    // any other failure, an unusable path, or a target that exists
  kFileActGone = 4,     // the entry no longer exists
  kFileActChanged = 5,  // it is no longer what was checked: another kind, a link, elsewhere, too young
};

// The kind of entry an act expects to find.
enum NFileActKind : i32 {
  kFileActFile = 0,       // a regular file, no reparse point of any tag
  kFileActDirectory = 1,  // a directory that is not a reparse point
  kFileActLink = 2,       // a reparse point (removed itself, never what it points at)
};

enum NFileActFlag : u32 {
  kFileActClearReadOnly = 0x1,  // a read-only file loses the flag before it is deleted
  kFileActCheckSize = 0x2,      // the file's length must equal size
};

struct NFileActCheck {
  i64 modifiedBefore;  // > 0: the file's last-write time must be known and at or before this (Unix s)
  u32 flags;           // NFileActFlag
  u64 size;            // with kFileActCheckSize
};

// A folder whose entries are acted on: its text as the walker was given it and the final path of the
// folder itself (links not followed: a folder that is a link is refused).
struct NVerifiedFolder {
  NString path;
  NString finalPath;  // in the plain drive form "C:\...", no trailing separator
};

void VerifiedFolderInit(NVerifiedFolder* folder);
// Fills the record; false (and nothing kept) when the folder is missing, not a directory or a link.
bool VerifiedFolderOpen(NVerifiedFolder* folder, const char* path);
void VerifiedFolderRelease(NVerifiedFolder* folder);

// Deletes path (inside folder) when it is still of the kind expected; check may be null. A directory
// must be empty.
NFileActResult VerifiedDelete(const NVerifiedFolder* folder, const char* path, NFileActKind kind,
                              const NFileActCheck* check);
// Moves the file path (inside folder) to target, never replacing an existing file. Across volumes the
// bytes are copied into a new file, flushed and given the source's times and attributes before the
// source is deleted through its handle; any failure removes the copy and leaves the source.
NFileActResult VerifiedMove(const NVerifiedFolder* folder, const char* path, const char* target,
                            const NFileActCheck* check);
// Deletes the (empty) folder itself when it is still the directory that was opened.
NFileActResult VerifiedDeleteSelf(const NVerifiedFolder* folder);
// Deletes a reparse point by its own name, never what it points at; a path that is not one is left.
NFileActResult DeleteLinkItself(const char* path);
// The entry at path (not followed) carries the reparse attribute, whatever its tag: under Wine a Unix
// folder link has tag 0.
bool IsLinkPath(const char* path);
// The final path of an open system handle in the plain drive form; empty when the system cannot tell.
// driveHint (a path on the expected drive) lets Wine, which cannot give final paths beyond MAX_PATH,
// answer with the handle's name within its volume when that volume is the hint's drive.
NString HandleFinalPath(void* handle, const char* driveHint);
// The entry at path exists, is a directory and carries no reparse attribute.
bool IsPlainDirectory(const char* path);
// 0 an existing entry that is neither a directory nor a reparse point; 1 its attributes cannot be read
// (gone); 2 a directory or reparse point; 3 an empty path or one that has no long form.
i32 ProbeEntryKind(const char* path);

// ---- Text rules (no file system) ----

constexpr i32 kMaxPathUnits = 32767;  // the system cuts longer paths down; they are refused

// "\\?\" + path for a drive path ("X:\..."), "\\?\UNC\server\share\..." for "\\server\share\...", with
// '/' turned into '\'; an existing "\\?\X:\" form is kept. Empty for anything else, for a path holding
// "." or ".." segments or an empty segment (the long form would not normalise them), and for a path of
// kMaxPathUnits UTF-16 units or more.
NString LongFormOf(const char* path);
// The plain form of a final path: "\\?\X:\..." gives "X:\...", "\\?\UNC\s\..." gives "\\s\...",
// trailing separators cut (a drive root keeps its one).
NString PlainFinalPath(const char* finalPath);
// What path's final path must be: folderFinal followed by what path has beyond folderText. Empty when
// path does not lie strictly below folderText (ASCII case and '/' folded, at a separator).
NString ExpectedFinalPath(const char* folderFinal, const char* folderText, const char* path);
// The whole of both equal under the path folding.
bool FinalPathMatches(const char* plainFinal, const char* expected);
// UTF-16 length of UTF-8 text, counting each 4-byte sequence as two units; -1 for invalid UTF-8.
i64 Utf16UnitCount(const char* text);
