// A folder's whole listing, kept: a caller that removes or renames entries of a folder acts once the
// listing is read, never while the folder is being listed.
#pragma once
#include "NFileAt.h"
#include "NString.h"

enum NListedKind : u8 { kListedFile, kListedFolder, kListedLink };
// A reparse point of any tag is a link (removed as one, never followed); else a directory is a folder.
NListedKind ListedKindOf(const NFileAtEntry* entry);

struct NFolderListing {
  NString* names;
  NFileAtEntry* entries;  // entries[i].name points into names[i]
  i32 count;
  i32 capacity;
  bool failed;  // memory ran out: the entries listed after count were not kept
};
// Lists the folder dir holds into list (which need not be initialised; release it either way). False
// when the listing could not be read whole: what it showed is kept, and a caller that must not act on a
// part takes the answer as no listing.
bool FolderListingRead(NFolderListing* list, const NFileHandle* dir);
// Keeps a copy of entry (its name included) at the end of list, which starts as {}; false (and failed
// set) when memory ran out.
bool FolderListingAdd(NFolderListing* list, const NFileAtEntry* entry);
void FolderListingRelease(NFolderListing* list);
