/*
 * Keeps the files of one scan in a fixed array of slots and narrows them by clearing candidate
 * flags. DuplicateTableAdd fills the slots in no order; DuplicateTableMarkSizes sorts them by
 * size, and both drop passes rely on that, because they stop searching where the size changes.
 * DuplicateTableWriteGroups comes last and clears the flags as it writes, so a second call would
 * not find the same groups. Each slot owns its path and name until it is replaced or the table is
 * released.
 */
#include "DuplicateTable.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "ReplyAppend.h"

namespace {
// The strings change places along with their slots, so nothing is released here.
void SwapSlots(NDuplicateSlot* a, NDuplicateSlot* b) {
  NDuplicateSlot t = *a;
  *a = *b;
  *b = t;
}

// An empty hash matches nothing; otherwise two files of one size that were never hashed would
// count as equal.
bool SameHash(const NDuplicateSlot* a, const NDuplicateSlot* b) {
  return a->size == b->size && a->sha256[0] && strcmp(a->sha256, b->sha256) == 0;
}

void WriteGroup(NString* out, const NDuplicateTable* t, const i32* members, i32 n, bool first) {
  // Oldest first; an insertion sort keeps equal times in table order.
  i32 order[kDuplicateGroupFiles];
  // Times 30, 10, 20 grow into 30, then 10 30, then 10 20 30. The caller must pass at most
  // kDuplicateGroupFiles members, the room in order.
  for (i32 i = 0; i < n; ++i) {
    i32 j = i;
    while (j > 0 && t->slots[order[j - 1]].modified > t->slots[members[i]].modified) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = members[i];
  }
  const NDuplicateSlot* head = &t->slots[members[0]];
  // One copy is meant to stay: three files of 5 MiB waste 10 MiB.
  u64 wasted = head->size * static_cast<u64>(n - 1);
  AppendJsonText(out, first ? "{\"hash\":" : ",{\"hash\":", head->sha256);
  AppendJsonText(out, ",\"sha256\":", head->sha256);
  AppendJsonU64(out, ",\"size\":", head->size);
  AppendJsonSizeText(out, ",\"sizeText\":", head->size);
  AppendJsonU64(out, ",\"wasted\":", wasted);
  AppendJsonSizeText(out, ",\"wastedText\":", wasted);
  AppendJsonInt(out, ",\"count\":", n);
  StringAppendCStr(out, ",\"files\":[");
  for (i32 i = 0; i < n; ++i) {
    const NDuplicateSlot* s = &t->slots[order[i]];
    AppendJsonText(out, i ? ",{\"path\":" : "{\"path\":", StringData(&s->path));
    AppendJsonText(out, ",\"name\":", StringData(&s->name));
    // The field is written unsigned, so a negative time becomes 0 instead of a huge number.
    AppendJsonU64(out, ",\"mtime\":", static_cast<u64>(s->modified < 0 ? 0 : s->modified));
    StringAppendChar(out, '}');
  }
  StringAppendCStr(out, "]}");
}
}  // namespace

bool DuplicateTableInit(NDuplicateTable* t, u64 minimum) {
  memset(t, 0, sizeof(*t));
  t->slots = static_cast<NDuplicateSlot*>(MemCalloc(kDuplicateSlots, sizeof(NDuplicateSlot)));
  if (!t->slots) return false;
  for (i32 i = 0; i < kDuplicateSlots; ++i) {
    t->slots[i].path = StringNull();
    t->slots[i].name = StringNull();
  }
  t->minimum = minimum ? minimum : kDefaultDuplicateMin;
  return true;
}

void DuplicateTableRelease(NDuplicateTable* t) {
  if (t->slots) {
    // Walks the unused slots too, which works because DuplicateTableInit gave each of them null
    // strings.
    for (i32 i = 0; i < kDuplicateSlots; ++i) {
      StringRelease(&t->slots[i].path);
      StringRelease(&t->slots[i].name);
    }
  }
  MemFree(t->slots);
  t->slots = nullptr;
  t->count = 0;
}

void DuplicateTableAdd(NDuplicateTable* t, const char* path, const char* name, u64 size, i64 modified) {
  i32 slot = t->count;
  if (slot >= kDuplicateSlots) {
    slot = 0;
    for (i32 i = 1; i < kDuplicateSlots; ++i)
      if (t->slots[i].size < t->slots[slot].size) slot = i;
    // Set whether the new file is turned away or pushes out an old one, since a file is lost
    // either way.
    t->dropped = true;
    // If the smallest slot holds 2 MiB, another 2 MiB file is turned away and a 3 MiB file takes
    // the slot.
    if (size <= t->slots[slot].size) return;
  } else {
    t->count++;
  }
  NDuplicateSlot* s = &t->slots[slot];
  // The old strings must go before the memset, which would lose track of them. The memset also
  // clears the old file's flags and hash.
  StringRelease(&s->path);
  StringRelease(&s->name);
  memset(s, 0, sizeof(*s));
  s->path = StringFromCStr(path);
  s->name = StringFromCStr(name);
  s->size = size;
  s->modified = modified;
}

void DuplicateTableMarkSizes(NDuplicateTable* t) {
  NDuplicateSlot* s = t->slots;
  // Each pass carries the largest remaining slot up to position i. The strict comparison never
  // swaps equal sizes, which keeps their order. A full table costs about 2.1 million comparisons.
  for (i32 i = 0; i < t->count; ++i)
    for (i32 j = t->count - 1; j > i; --j)
      if (s[j].size > s[j - 1].size) SwapSlots(&s[j], &s[j - 1]);
  for (i32 i = 0; i < t->count; ++i) {
    // After sorting, equal sizes are neighbours, so two looks are enough: sizes 9, 7, 7, 4 mark
    // just the two sevens.
    bool before = i > 0 && s[i - 1].size == s[i].size;
    bool after = i + 1 < t->count && s[i + 1].size == s[i].size;
    s[i].candidate = before || after;
  }
}

void DuplicateTableDropSameFile(NDuplicateTable* t) {
  NDuplicateSlot* s = t->slots;
  for (i32 i = 0; i < t->count; ++i) {
    // Without a known identity a slot cannot be shown to be another name of a file, so it stays a
    // candidate.
    if (!s[i].candidate || !s[i].hasIdentity) continue;
    // The table is sorted by size, and names of one file have one size.
    for (i32 j = i + 1; j < t->count && s[j].size == s[i].size; ++j) {
      if (s[j].candidate && s[j].hasIdentity && s[j].identity.volume == s[i].identity.volume &&
          s[j].identity.index == s[i].identity.index) {
        s[j].candidate = 0;
      }
    }
  }
}

void DuplicateTableDropLoneFingerprints(NDuplicateTable* t) {
  NDuplicateSlot* s = t->slots;
  for (i32 i = 0; i < t->count; ++i) {
    if (!s[i].candidate) continue;
    bool twin = false;
    // Looks both ways through the run of equal sizes: with fingerprints 5, 8, 5 the middle slot
    // drops out. Clearing flags during the pass cannot change a later answer, because a cleared
    // slot had no match.
    for (i32 j = i - 1; !twin && j >= 0 && s[j].size == s[i].size; --j)
      twin = s[j].candidate && s[j].fingerprint == s[i].fingerprint;
    for (i32 j = i + 1; !twin && j < t->count && s[j].size == s[i].size; ++j)
      twin = s[j].candidate && s[j].fingerprint == s[i].fingerprint;
    if (!twin) s[i].candidate = 0;
  }
}

void DuplicateTableWriteGroups(NDuplicateTable* t, NString* out, NDuplicateSummary* summary) {
  memset(summary, 0, sizeof(*summary));
  NDuplicateSlot* s = t->slots;
  i32 members[kDuplicateGroupFiles];
  for (i32 i = 0; i < t->count; ++i) {
    if (!s[i].candidate || !s[i].sha256[0]) continue;
    i32 n = 0;
    members[n++] = i;
    // A group stops at kDuplicateGroupFiles members and the remainder starts another: 70 equal
    // files come out as groups of 64 and 6.
    for (i32 j = i + 1; j < t->count && n < kDuplicateGroupFiles; ++j)
      if (s[j].candidate && SameHash(&s[i], &s[j])) members[n++] = j;
    if (n < 2) {
      s[i].candidate = 0;
      continue;
    }
    // Tested once a further group is in hand, so exactly 80 groups do not count as cut.
    if (summary->groups >= kDuplicateGroups) {
      summary->groupsCut = true;
      break;
    }
    WriteGroup(out, t, members, n, summary->groups == 0);
    // Written members lose their flag, or the outer loop would start the same group again from its
    // second file.
    for (i32 k = 0; k < n; ++k) s[members[k]].candidate = 0;
    summary->groups++;
    summary->duplicateFiles += n - 1;
    summary->wastedBytes += s[i].size * static_cast<u64>(n - 1);
  }
}
