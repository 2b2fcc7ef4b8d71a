#include "VerifiedWalk.h"

#include "NClasses/NClock.h"
#include "NClasses/NFolderListing.h"
#include "NClasses/NMemory.h"
#include "NClasses/NPath.h"

namespace {
constexpr u32 kAttributeDirectory = 0x10;
constexpr u32 kAttributeSparse = 0x200;
constexpr u32 kAttributeCompressed = 0x800;
constexpr u32 kPlaceholderMask = 0x441000;  // offline, recall on open, recall on data access

// A folder being walked, with the sub-folders its listing showed still to be entered. The root's
// folder is the caller's; every other frame holds its own, and a frame's folder stays held while the
// sub-folders below it are walked.
struct Frame {
  NVerifiedFolder own;
  NVerifiedFolder* folder;  // own, or the caller's root
  bool owned;
  NFolderListing subfolders;
  i32 next;   // the sub-folders not entered yet are those before it (entered last listed first)
  i32 depth;  // of the folder's own entries
};

struct Stack {
  Frame* frames;
  i32 count;
  i32 capacity;
};

bool Push(Stack* s) {
  if (s->count == s->capacity) {
    i32 capacity = s->capacity ? s->capacity * 2 : 16;
    Frame* frames = static_cast<Frame*>(MemRealloc(s->frames, sizeof(Frame) * static_cast<u64>(capacity)));
    if (!frames) return false;
    s->frames = frames;
    s->capacity = capacity;
    // The frames moved: each that holds its folder points at it again.
    for (i32 i = 0; i < s->count; ++i)
      if (s->frames[i].owned) s->frames[i].folder = &s->frames[i].own;
  }
  Frame* f = &s->frames[s->count++];
  VerifiedFolderInit(&f->own);
  f->folder = &f->own;
  f->owned = true;
  f->subfolders = {};
  f->next = 0;
  f->depth = 0;
  return true;
}

void Pop(Stack* s) {
  Frame* f = &s->frames[--s->count];
  VerifiedFolderRelease(&f->own);
  FolderListingRelease(&f->subfolders);
}

void Refused(const NVerifiedWalkOps* ops, void* user, const NString* path, NFileActResult why) {
  if (ops->refused) ops->refused(path, why, user);
}

// Lists the frame's folder and gives out its entries; the plain sub-folders within reach are kept for
// entering. False when the walk ends here.
bool VisitFolder(Frame* f, i32 maxDepth, const NVerifiedWalkOps* ops, void* user) {
  NFolderListing all;
  bool whole = FolderListingRead(&all, &f->folder->handle);
  bool going = !all.failed;
  // A listing that could not show every entry is not the whole folder: what it showed is still acted
  // on, and the folder is reported.
  if (going && !whole) Refused(ops, user, &f->folder->path, kFileActOther);
  for (i32 i = 0; going && i < all.count; ++i) {
    const NFileAtEntry* listed = &all.entries[i];
    if (ListedKindOf(listed) == kListedFolder) {
      if (maxDepth >= 1 && f->depth >= maxDepth) continue;
      if (!FolderListingAdd(&f->subfolders, listed)) going = false;
      continue;
    }
    NString path = PathAppendName(&f->folder->path, listed->name);
    NVerifiedWalkEntry e = {f->folder, listed, &path, f->depth};
    going = ops->entry(&e, user);
    StringRelease(&path);
  }
  FolderListingRelease(&all);
  if (ops->folderDone) ops->folderDone(f->folder, user);
  f->next = f->subfolders.count;
  return going;
}
}  // namespace

bool ListedIsFolder(const NFileAtEntry* e) { return (e->attributes & kAttributeDirectory) != 0; }
bool ListedIsPlaceholder(const NFileAtEntry* e) { return (e->attributes & kPlaceholderMask) != 0; }
i64 ListedModified(const NFileAtEntry* e) { return FileTimeToUnixSeconds(e->lastWriteTime); }
u64 ListedAllocated(const NFileAtEntry* e) {
  return (e->attributes & (kAttributeCompressed | kAttributeSparse)) ? e->allocated : e->size;
}

bool VerifiedWalk(NVerifiedFolder* root, i32 maxDepth, const NVerifiedWalkOps* ops, void* user) {
  if (!root || root->handle.value == -1 || !ops || !ops->entry) return false;
  Stack stack = {};
  bool going = Push(&stack);
  if (going) {
    stack.frames[0].folder = root;
    stack.frames[0].owned = false;
    stack.frames[0].depth = 1;
    going = VisitFolder(&stack.frames[0], maxDepth, ops, user);
  }
  while (going && stack.count > 0) {
    i32 top = stack.count - 1;
    if (stack.frames[top].next == 0) {
      Pop(&stack);
      continue;
    }
    const NFileAtEntry* listed = &stack.frames[top].subfolders.entries[--stack.frames[top].next];
    if (!Push(&stack)) {
      going = false;
      break;
    }
    Frame* parent = &stack.frames[top];
    Frame* f = &stack.frames[top + 1];
    f->depth = parent->depth + 1;
    NFileActResult opened = VerifiedFolderOpenChild(f->folder, parent->folder, listed);
    if (opened != kFileActOk) {
      // A folder gone since the listing is no folder to clean; anything else is reported.
      if (opened != kFileActGone) {
        NString path = PathAppendName(&parent->folder->path, listed->name);
        Refused(ops, user, &path, opened);
        StringRelease(&path);
      }
      Pop(&stack);
      continue;
    }
    going = VisitFolder(f, maxDepth, ops, user);
  }
  while (stack.count > 0) Pop(&stack);
  MemFree(stack.frames);
  return going;
}
