// A folder reached once and held, so that every act below it goes through its handle and nothing follows
// a path that is looked up again. A path text can name another folder than the one that was checked: a
// folder on the way can be swapped for a link after the check (or while an act runs), and under Wine a
// Unix symlink looks like a plain entry and is opened through. So a held folder is reached from its
// volume's root one level at a time, each level opened through its parent's handle and checked (a plain
// folder, no reparse point of any tag; the very entry its parent's listing showed, where one is given;
// and the name the system records for the handle being the parent's followed by its own), and held so
// that nobody renames or deletes it while it is in use. What Wine 8 keeps of handle-relative acts is in
// NFileAt.h.
//
// Results are the system's error numbers, and the codes below; what they mean to a caller (a failure
// class, a refusal shown to a user) is the caller's to say.
#pragma once
#include "NByteArray.h"
#include "NFileAt.h"
#include "NPathText.h"

// Results beyond the system's error numbers (customer codes, bit 29 set). The program's own folders have
// answered with these numbers before the record served every caller, so they stay.
enum : u32 {
  // Not what was expected: a link or other reparse point where a plain folder or file belongs, another
  // entry than the one listed, found elsewhere than its folder says, or a volume root that is a folder
  // given a drive letter.
  kHeldFolderChanged = 0x20000101,
  kHeldFolderNotLocal = 0x20000102,   // the folder is not on a local fixed volume
  kHeldFolderTooLarge = 0x20000103,   // a file larger than the caller reads
  kHeldFolderNotFolder = 0x20000104,  // a plain file where a folder belongs, or the other way round
  kHeldFolderRefused = 0x20000105,    // the policy's judge refused the path
};

struct NHeldFolder {
  NString path;        // its text (entries below are named with it)
  NString name;        // its name in its parent folder, as that folder spells it (empty for a volume root)
  NString finalPath;   // the plain drive form "C:\...", no trailing separator
  NString handleName;  // the name the system records for the handle within its volume ("\Users\...")
  NFileHandle handle;
  NFileIdentity identity;
  bool deletable;  // opened with delete access
  // The folder below it that the last walk went down to, held for the next walk through the same
  // folder, and the segment it was reached by.
  NHeldFolder* below;
  NString belowKey;
};

enum NHeldFolderFlag : u32 {
  kHeldFolderDeletable = 0x1,  // the folder itself with delete access where it is granted, so it can go once empty
  kHeldFolderCreate = 0x2,     // a missing level is created (a name taken by anything else is not)
  // On a local fixed disk only: a share or removable media can change under the program, and what lies
  // there is no folder of this machine's to act in.
  kHeldFolderLocalFixed = 0x4,
  // For a walk below a held folder: a folder whose reparse point is no link (a cloud file placeholder: the
  // tag is not a name surrogate) is accepted on the way; a link of any kind is still refused, and so is an
  // entry found elsewhere.
  kHeldFolderPlaceholders = 0x8,
};

// What a caller needs of the folder it opens by path.
struct NHeldFolderPolicy {
  u32 flags;  // NHeldFolderFlag, for the folder itself (levels on the way are only held)
  // Where a gate decides which folders may be opened at all: asked with the path text before anything
  // is opened; false refuses it (kHeldFolderRefused). May be null.
  bool (*judge)(const char* path, void* user);
  void* user;
};

void HeldFolderInit(NHeldFolder* folder);
void HeldFolderRelease(NHeldFolder* folder);
// The volume the handle's entry lies on is a local fixed disk: not a network share, not removable media.
bool HeldFolderOnLocalFixedVolume(const NFileHandle* h);
// Lets go of the chain of folders the last walk held below folder.
void HeldFolderDropBelow(NHeldFolder* folder);

// Opens the folder path names: the root of its volume ("X:\" or "\\server\share\", which must be a
// volume's root and not a letter given to a folder: kHeldFolderChanged), then every level below it
// through its parent's handle. Only the folder itself stays open; nothing is kept on a failure. policy
// may be null.
u32 HeldFolderOpenPath(NHeldFolder* folder, const char* path, const NHeldFolderPolicy* policy);
// Opens a folder the program keeps its own files in, at an absolute drive path ("C:\..." or "\\?\C:\...";
// "/" taken as "\"), as HeldFolderOpenPath does, on a local fixed disk (kHeldFolderNotLocal). Its path is
// the plain drive form of the text given, trailing separators cut; a share path is ERROR_INVALID_NAME.
u32 HeldFolderOpenOwn(NHeldFolder* folder, const char* path);
// Opens the sub-folder listed (an entry of parent's listing) through parent's handle: it must be the
// plain folder that was listed, where parent says it is. flags: NHeldFolderFlag.
u32 HeldFolderOpenChild(NHeldFolder* folder, const NHeldFolder* parent, const NFileAtEntry* listed, u32 flags);
// The same for the sub-folder name: the plain folder of that name, where parent says it is.
u32 HeldFolderOpenNamed(NHeldFolder* folder, const NHeldFolder* parent, const char* name, u32 flags);
// The entry name of folder as its listing shows it; out->name points into found.
u32 HeldFolderFind(NHeldFolder* folder, const char* name, NFileAtEntry* out, NString* found);
// Goes down from folder along relative (plain names joined by "\" or "/") to the folder holding its last
// segment, reusing and extending folder's chain of held sub-folders: *parent receives that folder (held
// in the chain until a walk goes elsewhere) and leaf the last segment.
u32 HeldFolderWalk(NHeldFolder* folder, const char* relative, NHeldFolder** parent, NString* leaf);
// The handle opened for name through folder's handle is that entry of that folder: the name the system
// records for it is the folder's own followed by name. (Under Wine a link followed on the way, at the
// entry or at a folder swapped since, shows here: the recorded name is where the open led.)
bool HeldFolderRecordedHere(const NHeldFolder* folder, const char* name, const NString* recorded);
// The one check of every entry opened by name through folder's handle (a sub-folder, each level of a
// walk, a file, a query): a plain entry (no reparse point of any tag; a placeholder only where flags
// carry kHeldFolderPlaceholders), the entry listed where listed is given, found where folder says
// (HeldFolderRecordedHere), and of the kind asked (kFileAtAnyKind takes either; else
// kHeldFolderNotFolder). Anything else is kHeldFolderChanged, logged. info (its volume that of folder)
// and recorded (may be null) receive what the handle holds.
u32 HeldFolderCheckOpened(const NHeldFolder* folder, const char* name, const NFileHandle* h, u32 kind,
                          const NFileAtEntry* listed, u32 flags, NFileAtInfo* info, NString* recorded);
// Logs the refusal of the entry name of folder and returns kHeldFolderChanged.
u32 HeldFolderRefuse(const NHeldFolder* folder, const char* name);

// Entries below a held folder, reached one level at a time through the handles: each level is a held
// folder opened as HeldFolderOpenNamed opens one, and the entry at the end is checked the same way
// (HeldFolderCheckOpened; Wine opens through a Unix symlink even when asked not to, and the name it
// records for the handle tells). A reparse point where a plain folder or file is expected is refused
// with kHeldFolderChanged and logged.
// relative is one or more plain names joined by "\" (or "/").

// Opens the folder at relative below parent; flags: kHeldFolderCreate (missing folders on the way, and the
// folder itself, are created), kHeldFolderPlaceholders. out must be empty and stays empty on failure.
u32 HeldFolderOpenFolder(const NHeldFolder* parent, const char* relative, u32 flags, NHeldFolder* out);

enum NHeldFolderMode : u32 {
  kHeldFolderRead = 0,        // an existing file, for reading
  kHeldFolderReadWrite = 1,   // an existing file, for reading and writing
  kHeldFolderOpenAlways = 2,  // reading and writing, created empty (with its folders) when missing
  kHeldFolderAppend = 3,      // reading and appending only (every write lands at the end of the file,
                              // also beside other processes), created (with its folders) when missing
};
// Opens the file at relative below folder; out must be empty and stays empty on failure.
u32 HeldFolderOpenFile(const NHeldFolder* folder, const char* relative, u32 mode, NFileHandle* out);
// The whole file when it holds at most max bytes (an empty array for an empty file); kFileAtNotFound
// when it is missing, kHeldFolderTooLarge when it is larger.
u32 HeldFolderReadFile(const NHeldFolder* folder, const char* relative, u64 max, NByteArray* out);
// Writes the file whole (creating its folders) into a temporary file created beside it through the same
// handle, then renamed over it relative to that handle (a link in its place is refused, never followed):
// readers see the old bytes or the new ones. On failure the old file stays as it was and no temporary
// file is left.
u32 HeldFolderReplaceFile(const NHeldFolder* folder, const char* relative, const void* data, u32 length);
// Deletes the plain file at relative (a link there is refused, never followed); 0 when it is gone, also
// when it was missing.
u32 HeldFolderDeleteFile(const NHeldFolder* folder, const char* relative);
// What the entry at relative is (not followed); kFileAtNotFound when it is missing.
u32 HeldFolderQuery(const NHeldFolder* folder, const char* relative, NFileAtInfo* out);
