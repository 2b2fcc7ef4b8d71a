/*
 * Resolves a folder id to a checked path and holds the text rules behind the check.
 * KnownFolderPath asks the current source through ResolveNow and, while a batch is open on the
 * thread, keeps each answer in that thread's BatchAnswers. Refusals are kept like successes.
 * Batches must be closed on the thread that opened them, in reverse order.
 */
#include "NKnownFolders.h"

#include <string.h>

#include "NFileAt.h"
#include "NMemory.h"

namespace {
const NKnownFolderSource* gSource = nullptr;

// Allocated zeroed, so no id is known at first. The cleanup releases every text slot, asked for or
// not, so a zeroed NString must be valid to release.
struct BatchAnswers {
  const NKnownFolderSource* source;  // the answers hold for this source only
  bool known[kKnownFolderCount];
  u32 error[kKnownFolderCount];
  NString text[kKnownFolderCount];
};
thread_local BatchAnswers* tBatch = nullptr;

u32 ResolveNow(const NKnownFolderSource* source, i32 id, NString* out);

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }
// Folds ASCII only; bytes of multi-byte characters compare exactly, so names differing in the case
// of an accented letter count as different.
inline char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c == '/' ? '\\' : c; }

bool EqualsNoCase(const char* a, i32 n, const char* b) {
  if (static_cast<i32>(strlen(b)) != n) return false;
  for (i32 i = 0; i < n; ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

}  // namespace

void SetKnownFolderSource(const NKnownFolderSource* source) { gSource = source; }

const NKnownFolderSource* KnownFolderSource() { return gSource ? gSource : SystemKnownFolderSource(); }

void KnownFolderBatchBegin(NKnownFolderBatch* batch) {
  batch->previous = tBatch;
  batch->answers = nullptr;
  // A nested batch owns no answers, so its end frees nothing and puts the same outer batch back.
  if (tBatch) return;  // the outer batch answers
  BatchAnswers* answers = static_cast<BatchAnswers*>(MemCalloc(1, sizeof(BatchAnswers)));
  if (!answers) return;  // unbatched: every question is answered afresh
  answers->source = KnownFolderSource();
  batch->answers = answers;
  tBatch = answers;
}

void KnownFolderBatchEnd(NKnownFolderBatch* batch) {
  BatchAnswers* answers = static_cast<BatchAnswers*>(batch->answers);
  if (answers) {
    for (NString& s : answers->text) StringRelease(&s);
    MemFree(answers);
  }
  tBatch = static_cast<BatchAnswers*>(batch->previous);
}

u32 KnownFolderPath(i32 id, NString* out) {
  *out = StringNull();
  const NKnownFolderSource* source = KnownFolderSource();
  if (id < 0 || id >= kKnownFolderCount || !source) return kFileAtNotFound;
  // Answers from one source must not serve another: if the source was replaced since the batch
  // began, the batch is neither read nor filled.
  BatchAnswers* batch = tBatch && tBatch->source == source ? tBatch : nullptr;
  if (batch && batch->known[id]) {
    *out = StringCopy(&batch->text[id]);
    return batch->error[id];
  }
  u32 error = ResolveNow(source, id, out);
  if (batch) {
    batch->known[id] = true;
    batch->error[id] = error;
    batch->text[id] = StringCopy(out);
  }
  return error;
}

namespace {
// A machine folder only has to be non-empty. A user folder is fetched before the profile is
// judged, so out still carries its text when the result is a refusal.
u32 ResolveNow(const NKnownFolderSource* source, i32 id, NString* out) {
  if (!IsUserKnownFolder(id)) {
    *out = source->machineFolder(source->user, id);
    return StringLength(out) > 0 ? 0 : kFileAtNotFound;
  }
  NString profile = source->profileFolder(source->user);
  *out = id == kKnownProfile ? StringCopy(&profile) : source->shellFolder(source->user, id);
  u32 error = 0;
  if (StringLength(&profile) == 0) {
    error = kKnownFolderNoProfile;
  } else if (StringLength(out) == 0) {
    error = kFileAtNotFound;
  } else {
    error = CheckFolderInsideProfile(StringData(&profile), StringData(out));
  }
  StringRelease(&profile);
  return error;
}
}  // namespace

NString KnownFolderText(i32 id) {
  NString out = StringNull();
  // A refusal may leave the refused path in out; it is dropped here so that callers without an
  // error code never use it.
  if (KnownFolderPath(id, &out) != 0) StringRelease(&out);
  return out;
}

// With "C:\Windows", "%SystemDrive%\Users\me" becomes "C:" plus "\Users\me". A "%" without a
// partner or an unknown name gives up the whole result rather than leaving a half-expanded path.
NString ExpandProfilePath(const char* stored, const char* windowsFolder) {
  if (!stored || !windowsFolder || strlen(windowsFolder) < 3 || windowsFolder[1] != ':') return StringNull();
  NString out = StringNull();
  for (const char* p = stored; *p;) {
    if (*p != '%') {
      StringAppendChar(&out, *p++);
      continue;
    }
    const char* end = strchr(p + 1, '%');
    if (!end) {
      StringRelease(&out);
      return StringNull();
    }
    const char* name = p + 1;
    i32 n = static_cast<i32>(end - name);
    if (EqualsNoCase(name, n, "SystemDrive")) {
      StringAppendData(&out, windowsFolder, 2);
    } else if (EqualsNoCase(name, n, "SystemRoot") || EqualsNoCase(name, n, "windir")) {
      StringAppendCStr(&out, windowsFolder);
    } else {
      StringRelease(&out);
      return StringNull();
    }
    p = end + 1;
  }
  NString plain = FileAtPlainPath(StringData(&out));  // trailing separators cut
  StringRelease(&out);
  return plain;
}

// For folder "C:\Users\me\" n is 11 after trimming. "C:\Users\me\Docs\" has a separator at index
// 11 and yields "Docs", while "C:\Users\me2\a" has '2' there and yields nothing.
NString PathInsideFolder(const char* folder, const char* path) {
  if (!folder || !path) return StringNull();
  i32 n = static_cast<i32>(strlen(folder));
  while (n > 0 && IsSeparator(folder[n - 1])) --n;
  // Also keeps the reads of path up to index n below inside the string.
  if (n == 0 || static_cast<i32>(strlen(path)) <= n + 1) return StringNull();
  for (i32 i = 0; i < n; ++i)
    if (Fold(folder[i]) != Fold(path[i])) return StringNull();
  if (!IsSeparator(path[n])) return StringNull();
  const char* rest = path + n + 1;
  i32 m = static_cast<i32>(strlen(rest));
  while (m > 0 && IsSeparator(rest[m - 1])) --m;
  if (m == 0) return StringNull();
  // A "." or ".." segment (or an empty one) could lead anywhere: such a path is not taken as inside.
  for (i32 i = 0; i < m;) {
    i32 j = i;
    while (j < m && !IsSeparator(rest[j])) ++j;
    i32 length = j - i;
    if (length == 0 || (length == 1 && rest[i] == '.') || (length == 2 && rest[i] == '.' && rest[i + 1] == '.')) {
      return StringNull();
    }
    i = j + 1;
  }
  NString out = StringFromData(rest, m);
  char* chars = StringChars(&out);
  for (i32 i = 0; i < m; ++i)
    if (chars[i] == '/') chars[i] = '\\';
  return out;
}
