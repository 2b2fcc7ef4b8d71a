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
#include "NFileAt.h"
#include "NPathText.h"

// Results beyond the system's error numbers (customer codes, bit 29 set).
enum : u32 {
  // Not what was expected: another kind, a reparse point, another entry than the one listed, found
  // elsewhere than its folder says, or a volume root that is a folder given a drive letter.
  kHeldFolderChanged = 0x20000111,
  kHeldFolderRefused = 0x20000112,  // the policy's judge refused the path
  kHeldFolderNotLocal = 0x20000113, // the folder is not on a local fixed volume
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
// Opens the sub-folder listed (an entry of parent's listing) through parent's handle: it must be the
// plain folder that was listed, where parent says it is. flags: NHeldFolderFlag.
u32 HeldFolderOpenChild(NHeldFolder* folder, NHeldFolder* parent, const NFileAtEntry* listed, u32 flags);
// The same for the sub-folder name: the plain folder of that name, where parent says it is.
u32 HeldFolderOpenNamed(NHeldFolder* folder, NHeldFolder* parent, const char* name, u32 flags);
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
