// Walking a folder tree that is cleaned: every folder is listed through its held handle, and every
// sub-folder is entered through its parent's handle and checked against the parent's listing before
// anything in it is touched (VerifiedFile.h). The callbacks receive entries with the checked folder that
// holds them, so an act goes straight to that folder's handle with what the listing gave: one open per
// entry, no path looked up again. Like the folder-tree walker, a folder's entries all come before any of
// its sub-folders is entered, and links, junctions and mount points are reported but never entered.
#pragma once
#include "NClasses/NString.h"
#include "VerifiedFile.h"

struct NVerifiedWalkEntry {
  NVerifiedFolder* folder;     // the checked folder holding the entry, held during the call
  const NFileAtEntry* listed;  // the entry as the folder's listing showed it
  const NString* path;         // the folder's text, a separator and the name
  i32 depth;                   // 1 for the root's own entries
};

struct NVerifiedWalkOps {
  // Every entry that is not a plain folder (files, links of either kind, placeholders); false ends
  // the walk.
  bool (*entry)(const NVerifiedWalkEntry* entry, void* user);
  // Once a folder's own entries have all been given (also when the walk ends in its middle), while it
  // is still held; may be null.
  void (*folderDone)(NVerifiedFolder* folder, void* user);
  // A listed sub-folder that could not be entered as what it was listed as (changed since, or locked),
  // or a folder whose listing could not be read whole; may be null.
  void (*refused)(const NString* path, NFileActResult why, void* user);
};

// Walks root down to maxDepth levels of entries (< 1: no limit). False when a callback ended it or
// memory ran out.
bool VerifiedWalk(NVerifiedFolder* root, i32 maxDepth, const NVerifiedWalkOps* ops, void* user);

// What a listed entry says, read as the folder-tree walker reads it.
bool ListedIsFolder(const NFileAtEntry* e);       // a directory, a link to one included
bool ListedIsPlaceholder(const NFileAtEntry* e);  // offline, or recalled from elsewhere on open or on access
i64 ListedModified(const NFileAtEntry* e);        // last write in Unix seconds; 0 at or before 1970-01-01
u64 ListedAllocated(const NFileAtEntry* e);       // the on-disk size of a compressed or sparse file, else its length
