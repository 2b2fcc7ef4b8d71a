// Acting on one entry of a cleaned folder, and on nothing else. A path text can name another file than
// the one that was checked: a name ending in a dot or a blank names its trimmed twin, a folder on the way
// can be swapped for a link after the check (or while the act runs), and a file link (under Wine a Unix
// symlink looks like a plain file) is deleted or moved through to its target. So a folder is opened
// once and checked, and every act below it goes down from that handle one level at a time with relative
// opens (NFileAt.h): each folder on the way must be a plain folder, the entry must be what is expected,
// and its final path must be the path it was asked for inside the folder's own final path. The act
// itself (a delete by disposition, a rename into a checked folder's handle, a file created in a checked
// parent) goes through the same handles. Failures come back in the cleaner's failure classes.
#pragma once
#include "NClasses/NFileAt.h"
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

// A folder whose entries are acted on, held open from the check to the last act.
struct NVerifiedFolder {
  NString path;       // its text as given (acts name entries below this text)
  NString finalPath;  // the plain drive form "C:\...", no trailing separator
  NFileHandle handle; // the folder itself
  NFileIdentity identity;
  // The folder below it that the last act went down to, kept for the next act in the same folder.
  NString cachedRelative;  // its path relative to path, segments joined by '\'
  NFileHandle cachedHandle;
};

void VerifiedFolderInit(NVerifiedFolder* folder);
// Opens path itself; false (and nothing kept) when it is missing, not a directory or a link.
bool VerifiedFolderOpen(NVerifiedFolder* folder, const char* path);
// Opens the folder name directly inside parent through parent's handle; false when it is not a plain
// folder found where parent's final path says it is.
bool VerifiedFolderOpenChild(NVerifiedFolder* folder, NVerifiedFolder* parent, const char* name);
// The same as VerifiedFolderOpen, and the folder's final path must be its own text (no link, junction or
// other name on the way): for the program's own folders, which must be where the program put them.
bool VerifiedFolderOpenExact(NVerifiedFolder* folder, const char* path);
void VerifiedFolderRelease(NVerifiedFolder* folder);

// Deletes path (inside folder) when it is still of the kind expected; check may be null. A directory
// must be empty. Ok only when the entry is gone afterwards.
NFileActResult VerifiedDelete(NVerifiedFolder* folder, const char* path, NFileActKind kind, const NFileActCheck* check);
// Moves the file path (inside folder) to the new name inside target, never replacing an existing entry.
// On one volume this renames the checked handle into target's handle; across volumes the bytes are
// copied into a new file created in target, flushed and given the source's times, kept, and only then is
// the source deleted through its handle (a process killed in between leaves both); any failure removes
// the copy and leaves the source.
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
// reading and writing, checked like an act: a regular file, no link, where folder's final path says.
NFileActResult VerifiedOpenEntry(NVerifiedFolder* folder, const char* name, bool create, NFileHandle* out,
                                 NFileAtInfo* info);
// Deletes the (empty) folder itself when it is still the directory that was opened.
NFileActResult VerifiedDeleteSelf(NVerifiedFolder* folder);
// Deletes a reparse point by its own name, never what it points at; a path that is not one is left.
NFileActResult DeleteLinkItself(const char* path);
// The entry at path (not followed) carries the reparse attribute, whatever its tag: under Wine a Unix
// folder link has tag 0.
bool IsLinkPath(const char* path);
// The final path of an open system handle in the plain drive form; empty when the system cannot tell.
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
// What path has beyond folderText, without the separator after it (ASCII case and '/' folded). Empty
// when path does not lie strictly below folderText.
NString RelativePathBelow(const char* folderText, const char* path);
// What path's final path must be: folderFinal followed by what path has beyond folderText. Empty when
// path does not lie strictly below folderText.
NString ExpectedFinalPath(const char* folderFinal, const char* folderText, const char* path);
// The whole of both equal under the path folding.
bool FinalPathMatches(const char* plainFinal, const char* expected);
// UTF-16 length of UTF-8 text, counting each 4-byte sequence as two units; -1 for invalid UTF-8.
i64 Utf16UnitCount(const char* text);
