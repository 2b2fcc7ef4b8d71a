/*
 * Lists a folder through a callback and builds relative paths from the bottom up. ListInto has the
 * system call Visit for each entry; Visit adds names to the state's list and, for a subfolder,
 * fills a nested list through ListInto and copies it over with the folder's name in front.
 */
#include <windows.h>
#include <string.h>

#include "NFileSystem.h"
#include "NListDirectory.h"

namespace {

constexpr i32 kMaxDepth = 64;

struct ListState {
  NPropList* list;
  const char* base;
  i32 mode;
  bool recursive;
  i32 depth;
};

void ListInto(ListState* state);

void Visit(const char* name, u32 attributes, void* user) {
  ListState* state = static_cast<ListState*>(user);
  if (name[0] == '.') return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (state->mode != kListDirectories) PropListAppendString(state->list, StringFromCStr(name));
    return;
  }
  // With kListFiles a folder is not named itself but is still entered below.
  if (state->mode == kListDirectories || state->mode == kListBoth) {
    PropListAppendString(state->list, StringFromCStr(name));
  }
  // A link or junction may lead out of the folder or back into it; the depth limit alone would let a
  // loop be listed 64 times over.
  if (!state->recursive || state->depth >= kMaxDepth || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  size_t baseLength = strlen(state->base);
  char last = baseLength ? state->base[baseLength - 1] : 0;
  NString folder = StringFromCStr(state->base);
  // A root such as "C:\" already ends in a separator and gets no second one.
  if (last != '\\' && last != '/') StringAppendChar(&folder, '\\');
  StringAppendCStr(&folder, name);
  NPropList* nested = PropListCreate(20);
  if (nested) {
    // The inner state borrows folder's text, so folder is released only after the walk.
    ListState inner = {nested, StringData(&folder), state->mode, state->recursive, state->depth + 1};
    ListInto(&inner);
    for (u32 i = 0; i < PropListCount(nested); ++i) {
      NString item = PropListGetString(nested, i);
      // Each level adds one name: "c" found in "a\b" becomes "b\c" here and "a\b\c" one level up.
      NString relative = StringFromCStr(name);
      StringAppendChar(&relative, '\\');
      StringAppend(&relative, &item);
      StringRelease(&item);
      PropListAppendString(state->list, relative);
    }
    PropListRelease(nested);
  }
  StringRelease(&folder);
}

void ListInto(ListState* state) { FsListDirAttributes(state->base, Visit, state); }

}  // namespace

NPropList* ListDirectory(const char* path, i32 mode, bool recursive) {
  NPropList* list = PropListCreate(20);
  if (!list || !path || !*path) return list;
  ListState state = {list, path, mode, recursive, 0};
  ListInto(&state);
  return list;
}
