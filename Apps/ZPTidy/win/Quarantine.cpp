#include "Quarantine.h"

#include <string.h>

#include "AppLocks.h"
#include "AppText.h"
#include "CleanRules.h"
#include "DataFolder.h"
#include "EnvExpand.h"
#include "FolderRefusal.h"
#include "JsonArgs.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NClock.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NMemory.h"
#include "NClasses/NMutex.h"
#include "NClasses/NPath.h"
#include "PathCompare.h"
#include "NClasses/NHashContext.h"
#include "QuarantineIndex.h"
#include "QuarantineKey.h"
#include "QuarantineSeal.h"
#include "ReplyAppend.h"
#include "SafetyGate.h"

const char kQuarantineFolderRefused[] = "数据文件夹或隔离区是链接或不在应在的位置，已拒绝使用";
const char kRestoreMarkerName[] = "restore.started";
const char kRestoreNotMarked[] = "无法在隔离区记录恢复进度，已拒绝恢复";
const char kRestoreUnsealed[] = "该隔离批次无法校验（已被改动，或不是本程序写入的），不能恢复，只能清除";
const char kRestoreForged[] = "该隔离批次的索引或文件未通过校验，已拒绝恢复，没有写入任何文件";
const char kRestoreNeedsAdmin[] = "该隔离批次由管理员身份的清理写入，请以管理员身份运行后恢复";
const char kRestoreUserRun[] = "该隔离批次在非管理员身份下写入，其索引可被普通程序改写，不能以管理员身份恢复，请以普通身份运行后恢复";
const char kIndexName[] = "index.txt";
const char kSealName[] = "index.seal";

namespace {
constexpr u32 kAttributeReparse = 0x400;
constexpr u32 kAttributeDirectory = 0x10;

// Spares re-reading an index (and its key) while one run moves many files in.
struct IndexCache {
  NString path;
  i64 size;  // -1: none
  i32 highest;
  NIndexChain chain;  // the index's MAC chain as it stands
};
IndexCache gCache = {{nullptr}, -1, 0, {}};

void ResetCache() {
  StringRelease(&gCache.path);
  gCache.size = -1;
  gCache.highest = 0;
  IndexChainRelease(&gCache.chain);
}

// The data folder, the quarantine folder and a run folder, each opened once and checked.
struct Folders {
  NVerifiedFolder data;
  NVerifiedFolder quarantine;
  NVerifiedFolder run;
  u32 refused;  // the data folder's refusal (DataFolderOpen), 0 when it opened
};

void FoldersInit(Folders* f) {
  VerifiedFolderInit(&f->data);
  VerifiedFolderInit(&f->quarantine);
  VerifiedFolderInit(&f->run);
  f->refused = 0;
}

void FoldersRelease(Folders* f) {
  VerifiedFolderRelease(&f->run);
  VerifiedFolderRelease(&f->quarantine);
  VerifiedFolderRelease(&f->data);
}

enum FolderOpen { kFolderOpened, kFolderMissing, kFolderRefused };

// The folder name inside parent, created first when create is set.
FolderOpen OpenChildFolder(NVerifiedFolder* parent, const char* name, bool create, u32 flags, NVerifiedFolder* out) {
  if (create) {
    NFileHandle made;
    FileHandleInit(&made);
    FileAtCreateDirectory(&parent->handle, name, &made);
    FileHandleClose(&made);
  }
  NFileActResult opened = VerifiedFolderOpenNamed(out, parent, name, flags);
  return opened == kFileActOk ? kFolderOpened : opened == kFileActGone ? kFolderMissing : kFolderRefused;
}

// The data folder as DataFolderOpen chooses and checks it (f->refused receives its refusal), then reached
// again from its volume's root, no link anywhere on the way, and held as the folder the quarantine's acts
// start from: it must be the very folder DataFolderOpen checked.
bool OpenDataFolder(Folders* f) {
  NFolderRoot root;
  FolderRootInit(&root);
  f->refused = DataFolderOpen(&root);
  bool opened = f->refused == 0 && VerifiedFolderOpen(&f->data, StringData(&root.path)) &&
                FileIdentityEquals(&f->data.identity, &root.identity);
  if (!opened) VerifiedFolderRelease(&f->data);
  FolderRootRelease(&root);
  return opened;
}

// Opens the data folder (OpenDataFolder), the quarantine folder in it and, with a task, the run folder;
// the last two are created first when create is set.
FolderOpen OpenFolders(Folders* f, const char* task, bool create, u32 runFlags = 0) {
  if (!OpenDataFolder(f)) return kFolderRefused;
  FolderOpen state = OpenChildFolder(&f->data, kQuarantineFolderName, create, 0, &f->quarantine);
  if (state == kFolderOpened && task) state = OpenChildFolder(&f->quarantine, task, create, runFlags, &f->run);
  return state;
}

void SetWhy(const char** why, const Folders* f, FolderOpen state) {
  if (!why || state != kFolderRefused) return;
  *why = f->refused != 0 ? FolderRefusalText(f->refused) : kQuarantineFolderRefused;
}

// The run folder's own files (index, seal) reached through the run folder's checked handle, which the
// view borrows: the view is given back with ReturnRunView, never released.
NFolderRoot BorrowRunView(const NVerifiedFolder* run) {
  NFolderRoot view;
  view.path = StringCopy(&run->path);
  view.finalPath = StringCopy(&run->finalPath);
  view.handle = run->handle;
  view.identity = run->identity;
  return view;
}

void ReturnRunView(NFolderRoot* view) {
  StringRelease(&view->path);
  StringRelease(&view->finalPath);
  FileHandleInit(&view->handle);
}

// The whole of an open file when it holds 1 to max bytes; else empty.
NByteArray ReadAll(NFileHandle* h, i64 max) {
  u64 size = FileSize(h);
  if (size < 1 || static_cast<i64>(size) > max || !FileSeek(h, 0, 0)) return BytesEmpty();
  i32 got = 0;
  NByteArray data = FileRead(h, static_cast<i32>(size), &got);
  if (got != static_cast<i32>(size)) BytesRelease(&data);
  return data;
}

// The SHA-256 of the whole open file, read from its start (64 lower-case hex digits); size receives the
// bytes read.
bool DigestFile(NFileHandle* h, char hex[65], u64* size) {
  *size = 0;
  if (!FileSeek(h, 0, 0)) return false;
  const i32 kChunk = 1 << 16;
  u8* buffer = static_cast<u8*>(MemAlloc(kChunk));
  if (!buffer) return false;
  NHashContext ctx;
  Sha256Init(&ctx);
  bool ok = true;
  for (;;) {
    i32 n = FileReadBuffer(h, buffer, kChunk);
    if (n < 0) ok = false;
    if (n <= 0) break;
    HashUpdate(&ctx, buffer, n);
    *size += static_cast<u64>(n);
  }
  MemFree(buffer);
  HashFinish(&ctx);
  Sha256Hex(reinterpret_cast<const u8*>(ctx.state), hex);
  HashWipe(&ctx);
  return ok;
}

// The length of the first count lines of index text (each ended by LF); -1 when it holds fewer.
i64 LinesLength(const char* data, i64 length, u32 count) {
  i64 pos = 0;
  for (u32 i = 0; i < count; ++i) {
    const char* end = pos < length ? static_cast<const char*>(memchr(data + pos, '\n', static_cast<size_t>(length - pos))) : nullptr;
    if (!end) return -1;
    pos = end - data + 1;
  }
  return pos;
}

bool EntryExists(NVerifiedFolder* folder, const char* name);

// What follows the sealed lines of an index is what a move-in cut short left behind: at most one line,
// whole or cut, whose blob never arrived (its line is written before the seal that covers it, and the
// file moves after both). True when the rest is that or nothing.
bool TailNeverArrived(NVerifiedFolder* run, const char* rest, i64 length) {
  if (length == 0) return true;
  const char* end = static_cast<const char*>(memchr(rest, '\n', static_cast<size_t>(length)));
  if (end && end != rest + length - 1) return false;
  i32 number = LineBlobNumber(rest, length);
  if (number == 0) return true;
  NString blob = BlobName(number);
  bool arrived = EntryExists(run, StringData(&blob));
  StringRelease(&blob);
  return !arrived;
}

// Where a move-in continues the open index of size bytes: its highest blob number and its MAC chain, begun
// for a new run under the key new runs get, else resumed from the last sealed line under the key the run's
// seal names (a line a move-in cut short left beyond the seal is taken away first). False when the index
// refuses a move-in: malformed, of the older format, out of step with its seal, or sealed under a key this
// process cannot have.
bool ContinueIndex(NFileHandle* h, NVerifiedFolder* run, const NString* indexPath, i64* size, const char* task,
                   i32* highest, NIndexChain* chain) {
  *highest = 0;
  if (gCache.size == *size && gCache.highest >= 1 && StringEquals(&gCache.path, indexPath)) {
    *highest = gCache.highest;
    *chain = gCache.chain;
    return true;
  }
  NFolderRoot view = BorrowRunView(run);
  NByteArray sealText = BytesEmpty();
  NIndexSeal seal;
  u32 sealError = FolderRootReadFile(&view, kSealName, 256, &sealText);
  bool sealed = sealError == 0 &&
                ParseIndexSeal(reinterpret_cast<const char*>(BytesData(&sealText)), BytesSize(&sealText), &seal);
  ReturnRunView(&view);
  BytesRelease(&sealText);
  if (*size == 0 && (!sealed || seal.count == 0)) {
    NRunKey key;
    QuarantineKeyForNewRun(&key);
    IndexChainBegin(chain, &key, task);
    RunKeyWipe(&key);
    return true;
  }
  if (!sealed || !FileSeek(h, 0, 0)) return false;
  i32 got = 0;
  NByteArray data = FileRead(h, static_cast<i32>(*size), &got);
  const char* text = reinterpret_cast<const char*>(BytesData(&data));
  i64 kept = got == *size ? LinesLength(text, *size, seal.count) : -1;
  bool ok = kept >= 0 && TailNeverArrived(run, text + kept, *size - kept) &&
            IndexHighestNumber(text, kept, highest) && !IndexHasUnsealedLines(text, kept);
  if (ok && kept < *size) {
    ok = FileSeek(h, kept, 0) && FileTruncate(h) && FileFlush(h);
    *size = kept;
  }
  NRunKey key;
  ok = ok && QuarantineKeyFind(seal.scope, seal.id, &key);
  if (ok) {
    IndexChainBegin(chain, &key, task);
    RunKeyWipe(&key);
    // The last sealed line's MAC; its own check waits for the restore, which recomputes every line.
    const char* last = text;
    for (i64 i = kept - 1; i > 0; --i) {
      if (text[i - 1] == '\n') {
        last = text + i;
        break;
      }
    }
    ok = seal.count == 0 || IndexChainResume(chain, last, static_cast<i32>(text + kept - last), seal.count);
  }
  BytesRelease(&data);
  return ok;
}

bool EntryExists(NVerifiedFolder* folder, const char* name) {
  NFileHandle h;
  FileHandleInit(&h);
  u32 error = FileAtOpen(&folder->handle, name, 0, kFileAtAnyKind, &h);
  FileHandleClose(&h);
  return error != kFileAtNotFound;  // anything else takes the name
}

// The expanded folder of some rule of either table that path lies below (strictly, or also at it when
// atOrBelow is set); empty when there is none.
NString RuleFolderHolding(const char* path, bool atOrBelow = false) {
  const CleanRule* tables[2];
  i32 counts[2] = {kBuiltInRuleCount, 0};
  tables[0] = BuiltInRuleTable();
  tables[1] = GetRuleTable(&counts[1]);
  for (i32 t = 0; t < 2; ++t) {
    if (t == 1 && tables[1] == tables[0]) break;
    for (i32 i = 0; i < counts[t]; ++i) {
      NString folder = ExpandPathTemplate(tables[t][i].pathTemplate);
      if (StringLength(&folder) > 3 && PathHasPrefix(path, StringData(&folder)) &&
          (atOrBelow || !PathEqualsNoCase(path, StringData(&folder)))) {
        return folder;
      }
      StringRelease(&folder);
    }
  }
  return StringNull();
}

// The folder a sealed item may be restored into: the folder its run's clean acted on, when the item's
// path lies strictly inside it, that folder is (or lies inside) a folder of the rules as they resolve now,
// and the gate passes both. Items of the older format are never restored; their folder (for a purge that
// looks whether their file is back) is the rule folder that holds their path. Empty when there is none.
NString RestoreFolderOf(const NIndexItem* item) {
  const char* target = StringData(&item->source);
  if (!item->sealed) return RuleFolderHolding(target);
  const char* folder = StringData(&item->folder);
  NString rule = RuleFolderHolding(folder, true);
  bool allowed = StringLength(&rule) > 0 && PathHasPrefix(target, folder) && !PathEqualsNoCase(target, folder) &&
                 CheckCleanTarget(folder, nullptr) && CheckCleanTarget(target, nullptr);
  StringRelease(&rule);
  return allowed ? StringCopy(&item->folder) : StringNull();
}

// The two open files hold the same bytes.
bool SameBytes(NFileHandle* a, NFileHandle* b) {
  if (FileSize(a) != FileSize(b) || !FileSeek(a, 0, 0) || !FileSeek(b, 0, 0)) return false;
  const i32 kChunk = 1 << 16;
  u8* x = static_cast<u8*>(MemAlloc(kChunk * 2));
  if (!x) return false;
  u8* y = x + kChunk;
  bool same = true;
  for (;;) {
    i32 n = FileReadBuffer(a, x, kChunk);
    i32 m = FileReadBuffer(b, y, kChunk);
    if (n != m || n < 0 || memcmp(x, y, static_cast<size_t>(n)) != 0) same = false;
    if (!same || n == 0) break;
  }
  MemFree(x);
  return same;
}

// The file at the item's path (reached through the folder it may be restored into, checked like an act)
// holds the bytes of blob.
bool BackInPlace(const NIndexItem* item, NFileHandle* blob) {
  const char* target = StringData(&item->source);
  NString folderText = RestoreFolderOf(item);
  NVerifiedFolder folder;
  VerifiedFolderInit(&folder);
  NFileHandle h;
  FileHandleInit(&h);
  bool same = StringLength(&folderText) > 0 && VerifiedFolderOpenCleanable(&folder, StringData(&folderText), nullptr) == kFileActOk &&
              VerifiedOpenFile(&folder, target, nullptr, &h, nullptr) == kFileActOk && SameBytes(&h, blob);
  FileHandleClose(&h);
  VerifiedFolderRelease(&folder);
  StringRelease(&folderText);
  return same;
}

struct RestoreState {
  NVerifiedFolder* run;
  NString ruleText;  // the folder last opened to restore into
  NVerifiedFolder rule;
  bool ruleOpen;
  i32 restored;
  i32 failed;
  i32 left;  // blobs still in the run folder afterwards that a later restore could bring back
};

// The folder the item may be restored into, opened once for the items that share it.
NVerifiedFolder* RestoreFolderFor(RestoreState* s, const NIndexItem* item) {
  NString text = RestoreFolderOf(item);
  if (StringLength(&text) == 0) {
    StringRelease(&text);
    return nullptr;
  }
  if (!StringEquals(&text, &s->ruleText)) {
    StringRelease(&s->ruleText);
    s->ruleText = text;
    // The folder is judged by the gate where it was opened, and every target below it is reached from it.
    s->ruleOpen = VerifiedFolderOpenCleanable(&s->rule, StringData(&s->ruleText), nullptr) == kFileActOk;
  } else {
    StringRelease(&text);
  }
  return s->ruleOpen ? &s->rule : nullptr;
}

// Opens the item's blob: the regular file the program wrote under that name, of the indexed size.
NFileActResult OpenBlob(NVerifiedFolder* run, const NIndexItem* item, NFileHandle* blob, NFileAtInfo* info) {
  NFileActCheck size = {0, kFileActCheckSize, item->size};
  NString blobPath = PathAppendName(&run->path, StringData(&item->blob));
  NFileActResult found = VerifiedOpenFile(run, StringData(&blobPath), &size, blob, info);
  StringRelease(&blobPath);
  return found;
}

// The open blob holds the bytes the index names.
bool BlobMatches(NFileHandle* blob, const NIndexItem* item) {
  char hex[65];
  u64 size = 0;
  return DigestFile(blob, hex, &size) && size == item->size && StringCompareCStr(&item->sha256, hex) == 0;
}

// One index item back to where it came from, or one failure; nothing is written on a failure.
bool RestoreItem(const NIndexItem* item, RestoreState* s) {
  if (!item->valid || !item->sealed) return false;
  const char* blobName = StringData(&item->blob);
  NFileHandle blob;
  NFileAtInfo info;
  NFileActResult found = OpenBlob(s->run, item, &blob, &info);
  if (found == kFileActGone) return false;  // restored before, or never arrived
  ++s->left;
  if (found != kFileActOk) return false;
  // Read again under a lock that keeps writers out until the copy is made: the bytes written are the
  // bytes that were verified.
  bool held = FileAtLockShared(&blob) == 0 && BlobMatches(&blob, item);
  const char* target = StringData(&item->source);
  NVerifiedFolder* folder = held ? RestoreFolderFor(s, item) : nullptr;
  // A blob whose target no restore may write does not wait for one: it keeps no run from a purge.
  if (held && !folder) --s->left;
  bool done = false;
  if (folder) {
    NFileHandle existing;
    NFileActResult at = VerifiedOpenFile(folder, target, nullptr, &existing, nullptr);
    if (at == kFileActOk) {
      // A restore cut short after the file was complete: the file is back, only the blob is left.
      done = SameBytes(&existing, &blob);
      FileHandleClose(&existing);
    } else if (at == kFileActGone) {
      done = VerifiedCreateCopy(folder, target, &blob, &info) == kFileActOk;
    }
  }
  FileAtUnlock(&blob);
  FileHandleClose(&blob);
  if (done) {
    // The blob may carry the read-only attribute its file had (a move keeps it): that does not keep it.
    NString path = PathAppendName(&s->run->path, blobName);
    NFileActCheck clear = {0, kFileActClearReadOnly, 0};
    if (VerifiedDelete(s->run, StringData(&path), kFileActFile, &clear) == kFileActOk) --s->left;
    StringRelease(&path);
  }
  return done;
}

void RestoreOne(const NIndexItem* item, void* user) {
  RestoreState* s = static_cast<RestoreState*>(user);
  if (RestoreItem(item, s)) {
    s->restored++;
  } else {
    s->failed++;
  }
}

// Every blob still in the run folder is the one its sealed line names (blobs restored before are gone).
struct BlobCheck {
  NVerifiedFolder* run;
  bool ok;
};

void CheckBlob(const NIndexItem* item, void* user) {
  BlobCheck* c = static_cast<BlobCheck*>(user);
  if (!c->ok) return;
  if (!item->valid || !item->sealed) {
    c->ok = false;
    return;
  }
  NFileHandle blob;
  NFileAtInfo info;
  NFileActResult found = OpenBlob(c->run, item, &blob, &info);
  if (found == kFileActGone) return;
  c->ok = found == kFileActOk && BlobMatches(&blob, item);
  FileHandleClose(&blob);
}

// Why the run cannot be restored at all, or null when its index verifies under a key this process may use
// for it and every blob left is the one its line names; restorable receives the length of the index's
// sealed lines. Nothing is written before this answers null.
const char* RunRefusal(NVerifiedFolder* run, const char* task, const NByteArray* index, i64* restorable) {
  *restorable = 0;
  const char* data = reinterpret_cast<const char*>(BytesData(index));
  i64 length = BytesSize(index);
  if (IndexHasUnsealedLines(data, length)) return kRestoreUnsealed;
  NFolderRoot view = BorrowRunView(run);
  NByteArray sealText = BytesEmpty();
  u32 error = FolderRootReadFile(&view, kSealName, 256, &sealText);
  ReturnRunView(&view);
  NIndexSeal seal;
  bool parsed = error == 0 && ParseIndexSeal(reinterpret_cast<const char*>(BytesData(&sealText)), BytesSize(&sealText), &seal);
  BytesRelease(&sealText);
  if (!parsed) return kRestoreForged;
  bool elevated = QuarantineRunsElevated();
  if (seal.scope == kRunScopeUser && elevated) return kRestoreUserRun;
  if (seal.scope == kRunScopeMachine && !elevated) return kRestoreNeedsAdmin;
  NRunKey key;
  if (!QuarantineKeyFind(seal.scope, seal.id, &key)) return kRestoreForged;
  i64 sealed = 0;
  NIndexCheck check = VerifyIndex(data, length, &seal, &key, task, &sealed);
  RunKeyWipe(&key);
  if (check == kIndexUnsealed) return kRestoreUnsealed;
  if (check != kIndexVerified || !TailNeverArrived(run, data + sealed, length - sealed)) return kRestoreForged;
  BlobCheck blobs = {run, true};
  ForEachIndexItem(data, sealed, CheckBlob, &blobs);
  if (!blobs.ok) return kRestoreForged;
  *restorable = sealed;
  return nullptr;
}

// The blobs of a run whose restore has not finished: each goes only when its file is back in place.
struct KeepState {
  NVerifiedFolder* run;
  i32 kept;
};

void PurgeRestoredBlob(const NIndexItem* item, void* user) {
  KeepState* s = static_cast<KeepState*>(user);
  if (!item->valid) return;
  NFileHandle blob;
  NString blobPath = PathAppendName(&s->run->path, StringData(&item->blob));
  NFileActResult found = VerifiedOpenFile(s->run, StringData(&blobPath), nullptr, &blob, nullptr);
  StringRelease(&blobPath);
  if (found == kFileActGone) return;
  bool back = found == kFileActOk && BackInPlace(item, &blob);
  FileHandleClose(&blob);
  if (back) {
    NString path = PathAppendName(&s->run->path, StringData(&item->blob));
    NFileActCheck clear = {0, kFileActClearReadOnly, 0};
    back = VerifiedDelete(s->run, StringData(&path), kFileActFile, &clear) == kFileActOk;
    StringRelease(&path);
  }
  if (!back) s->kept++;
}

enum ListedKind : u8 { kListedFile, kListedFolder, kListedLink };

// The entries of a folder as its listing showed them.
struct NameList {
  NString* names;
  NFileAtEntry* entries;  // entries[i].name points into names[i]
  ListedKind* kinds;
  i32 count;
  i32 capacity;
  bool failed;
};

bool CollectName(const NFileAtEntry* entry, void* user) {
  NameList* list = static_cast<NameList*>(user);
  if (list->count == list->capacity) {
    i32 capacity = list->capacity ? list->capacity * 2 : 32;
    u64 n = static_cast<u64>(capacity);
    NString* names = static_cast<NString*>(MemRealloc(list->names, sizeof(NString) * n));
    if (names) list->names = names;
    NFileAtEntry* entries = static_cast<NFileAtEntry*>(MemRealloc(list->entries, sizeof(NFileAtEntry) * n));
    if (entries) list->entries = entries;
    ListedKind* kinds = static_cast<ListedKind*>(MemRealloc(list->kinds, sizeof(ListedKind) * n));
    if (kinds) list->kinds = kinds;
    if (!names || !entries || !kinds) {
      list->failed = true;
      return false;
    }
    for (i32 i = 0; i < list->count; ++i) list->entries[i].name = StringData(&list->names[i]);
    list->capacity = capacity;
  }
  i32 i = list->count++;
  list->names[i] = StringFromCStr(entry->name);
  list->entries[i] = *entry;
  list->entries[i].name = StringData(&list->names[i]);
  list->kinds[i] = (entry->attributes & kAttributeReparse)     ? kListedLink
                   : (entry->attributes & kAttributeDirectory) ? kListedFolder
                                                               : kListedFile;
  return true;
}

// The whole listing of folder; false when it could not be read whole (a short listing is no listing).
bool ListAll(NVerifiedFolder* folder, NameList* list) {
  *list = {};
  return FileAtList(&folder->handle, CollectName, list) == 0 && !list->failed;
}

void ReleaseNames(NameList* list) {
  for (i32 i = 0; i < list->count; ++i) StringRelease(&list->names[i]);
  MemFree(list->names);
  MemFree(list->entries);
  MemFree(list->kinds);
  *list = {};
}

// Deletes the files directly in a run folder (read-only ones too; links as links), then the folder; a
// folder holding subfolders stays. A run whose restore has not finished gives up only the blobs whose
// file is back in place.
bool PurgeRun(NVerifiedFolder* quarantine, NVerifiedFolder* run) {
  if (EntryExists(run, kRestoreMarkerName)) {
    NFileHandle index;
    bool kept = true;
    if (VerifiedOpenEntry(run, "index.txt", false, &index, nullptr) == kFileActOk) {
      NByteArray data = ReadAll(&index, kMaxIndexBytes);
      FileHandleClose(&index);
      KeepState keep = {run, 0};
      ForEachIndexItem(reinterpret_cast<const char*>(BytesData(&data)), BytesSize(&data), PurgeRestoredBlob, &keep);
      BytesRelease(&data);
      kept = keep.kept > 0;
    }
    if (kept) return false;
  }
  NameList files;
  bool whole = ListAll(run, &files);
  NFileActCheck check = {0, kFileActClearReadOnly, 0};
  for (i32 i = 0; whole && i < files.count; ++i) {
    if (files.kinds[i] == kListedFolder) continue;
    bool link = files.kinds[i] == kListedLink;
    VerifiedDeleteEntry(run, &files.entries[i], link ? kFileActLink : kFileActFile, link ? nullptr : &check);
  }
  ReleaseNames(&files);
  return whole && VerifiedDeleteSelf(run, quarantine) == kFileActOk;
}

// When a run folder was last written: its index, or its registry backup when it has no index.
bool RunMarkerTime(NVerifiedFolder* run, i64* seconds) {
  static const char* const kMarkers[] = {"index.txt", "reg_backup.jsonl"};
  for (const char* name : kMarkers) {
    NFileHandle h;
    NFileAtInfo info;
    if (VerifiedOpenEntry(run, name, false, &h, &info) != kFileActOk) continue;
    FileHandleClose(&h);
    *seconds = FileTimeToUnixSeconds(info.lastWriteTime);
    return true;
  }
  return false;
}
}  // namespace

NString QuarantineDir() {
  NString dir = DataDir();
  if (StringLength(&dir) == 0) return dir;
  StringAppendChar(&dir, '\\');
  StringAppendCStr(&dir, kQuarantineFolderName);
  return dir;
}

NByteArray ReadRunFile(const char* task, const char* name, i64 max, const char** why) {
  Folders f;
  FoldersInit(&f);
  FolderOpen state = OpenFolders(&f, task, false);
  SetWhy(why, &f, state);
  NByteArray data = BytesEmpty();
  NFileHandle h;
  if (state == kFolderOpened && VerifiedOpenEntry(&f.run, name, false, &h, nullptr) == kFileActOk) {
    data = ReadAll(&h, max);
    FileHandleClose(&h);
  }
  FoldersRelease(&f);
  return data;
}

NFileActResult QuarantineEntryIn(NVerifiedFolder* folder, const NFileAtEntry* listed, const char* task, const char* path,
                                 u64 size, const char** why) {
  (void)size;  // the index records the size of the bytes that were hashed
  if (!folder || !listed || !IsValidTaskId(task) || !IsQuarantinablePath(path) ||
      !IsQuarantinablePath(StringData(&folder->path))) {
    return kFileActOther;
  }
  // The file is read and hashed through its checked handle before it moves. The handle is closed before
  // the move (a file still open elsewhere is not deleted at once under Wine, nor renamed away from under
  // it); bytes written in between no longer match the sealed line, and a run whose blob does not match is
  // never restored: the restore writes only bytes the program read from where the clean acted.
  NFileHandle source;
  NFileAtInfo sourceInfo;
  NFileActResult result = VerifiedOpenFile(folder, path, nullptr, &source, &sourceInfo);
  if (result == kFileActOk && sourceInfo.identity.index != listed->index) result = kFileActChanged;
  char hash[65];
  u64 hashed = 0;
  bool digested = result == kFileActOk && DigestFile(&source, hash, &hashed) && hashed == sourceInfo.size;
  FileHandleClose(&source);
  if (result != kFileActOk) return result;
  NMutexScope lock(QuarantineLock());
  Folders f;
  FoldersInit(&f);
  FolderOpen state = OpenFolders(&f, task, true);
  SetWhy(why, &f, state);
  NFileHandle h;
  FileHandleInit(&h);
  NString indexPath = PathAppendName(&f.run.path, kIndexName);
  result = kFileActOther;
  i32 highest = 0;
  NIndexChain chain;
  memset(&chain, 0, sizeof(chain));
  if (digested && state == kFolderOpened && VerifiedOpenEntry(&f.run, kIndexName, true, &h, nullptr) == kFileActOk) {
    i64 size0 = static_cast<i64>(FileSize(&h));
    if (size0 <= 2147483647 && ContinueIndex(&h, &f.run, &indexPath, &size0, task, &highest, &chain)) {
      NString blob = StringNull();
      for (i64 n = static_cast<i64>(highest) + 1; n < 2147483647; ++n) {
        StringRelease(&blob);
        blob = BlobName(static_cast<i32>(n));
        if (!EntryExists(&f.run, StringData(&blob))) {
          highest = static_cast<i32>(n);
          break;
        }
      }
      NIndexChain before = chain;
      NString line = IndexChainLine(&chain, StringData(&blob), path, hashed, hash, StringData(&folder->path));
      NString seal = IndexChainSeal(&chain);
      i32 lineLength = StringLength(&line);
      i32 written = 0;
      NFolderRoot view = BorrowRunView(&f.run);
      // The line and the seal that covers it are on disk before the file moves: a moved file is never
      // left out of the sealed index (a crash before the move leaves a line whose blob never arrived).
      bool indexed = FileSeekEnd(&h) && FileWriteAll(&h, BytesFromData(StringData(&line), lineLength), &written) &&
                     written == lineLength && FileFlush(&h) &&
                     FolderRootReplaceFile(&view, kSealName, StringData(&seal), static_cast<u32>(StringLength(&seal))) == 0;
      result = indexed ? VerifiedMoveEntry(folder, listed, &f.run, StringData(&blob), nullptr) : kFileActOther;
      if (result == kFileActOk) {
        StringRelease(&gCache.path);
        gCache.path = StringCopy(&indexPath);
        gCache.size = size0 + lineLength;
        gCache.highest = highest;
        gCache.chain = chain;
      } else if (result != kFileActChanged || !EntryExists(&f.run, StringData(&blob))) {
        // Take the line back, and the seal with it: a failed move-in leaves the index as it was. (A blob
        // that arrived keeps its line: a move the system carried out on another file than the checked one,
        // whose bytes no longer match the line, so the run will not be restored; or a copy kept because
        // its source may be gone.)
        FileSeek(&h, size0, 0);
        FileTruncate(&h);
        FileFlush(&h);
        NString previous = IndexChainSeal(&before);
        FolderRootReplaceFile(&view, kSealName, StringData(&previous), static_cast<u32>(StringLength(&previous)));
        StringRelease(&previous);
        gCache.size = -1;
      } else {
        gCache.size = -1;
      }
      ReturnRunView(&view);
      IndexChainRelease(&before);
      StringRelease(&seal);
      StringRelease(&line);
      StringRelease(&blob);
    }
  }
  IndexChainRelease(&chain);
  FileHandleClose(&h);
  StringRelease(&indexPath);
  FoldersRelease(&f);
  return result;
}

NFileActResult QuarantineFileIn(NVerifiedFolder* folder, const char* task, const char* path, u64 size,
                                const char** why) {
  NVerifiedFolder* parent = nullptr;
  NFileAtEntry listed;
  NString found = StringNull();
  NFileActResult result = VerifiedReach(folder, path, &parent, &listed, &found);
  if (result == kFileActOk) result = QuarantineEntryIn(parent, &listed, task, path, size, why);
  StringRelease(&found);
  return result;
}

bool QuarantineFile(const char* task, const char* path, u64 size) {
  NString parent = PathDirName(path);
  NVerifiedFolder folder;
  VerifiedFolderInit(&folder);
  bool ok = StringLength(&parent) > 0 && VerifiedFolderOpen(&folder, StringData(&parent)) &&
            QuarantineFileIn(&folder, task, path, size) == kFileActOk;
  VerifiedFolderRelease(&folder);
  StringRelease(&parent);
  return ok;
}

namespace {
// Marked before the first file is touched: a restore cut short leaves the mark, and a purge then keeps
// every blob whose file is not back. A restore that cannot leave it does not start.
bool MarkRestoreStarted(NVerifiedFolder* run) {
  NFileHandle marker;
  bool marked = VerifiedOpenEntry(run, kRestoreMarkerName, true, &marker, nullptr) == kFileActOk && FileFlush(&marker);
  FileHandleClose(&marker);
  return marked;
}

void CountItem(const NIndexItem* item, void* user) { *static_cast<i32*>(user) += item->valid ? 1 : 0; }
}  // namespace

i32 RestoreTask(const char* task, i32* fail, const char** why) {
  if (fail) *fail = 0;
  if (!IsValidTaskId(task)) return 0;
  RestoreState s = {};
  bool refused = false;
  {
    NMutexScope lock(QuarantineLock());
    ResetCache();
    Folders f;
    FoldersInit(&f);
    FolderOpen state = OpenFolders(&f, task, false);
    SetWhy(why, &f, state);
    refused = state == kFolderRefused;
    NFileHandle index;
    if (state == kFolderOpened && VerifiedOpenEntry(&f.run, kIndexName, false, &index, nullptr) == kFileActOk) {
      NByteArray data = ReadAll(&index, kMaxIndexBytes);
      FileHandleClose(&index);
      // The whole run is checked before anything is written: a run that does not verify is refused whole.
      i64 restorable = 0;
      const char* refusal = BytesSize(&data) > 0 ? RunRefusal(&f.run, task, &data, &restorable) : nullptr;
      const char* text = reinterpret_cast<const char*>(BytesData(&data));
      if (refusal) {
        refused = true;
        if (why) *why = refusal;
      } else if (BytesSize(&data) > 0 && !MarkRestoreStarted(&f.run)) {
        // Nothing is restored: every item stays where it is, and counts as not restored.
        ForEachIndexItem(text, restorable, CountItem, &s.failed);
        refused = true;
        if (why) *why = kRestoreNotMarked;
      } else if (BytesSize(&data) > 0) {
        s.run = &f.run;
        s.ruleText = StringNull();
        VerifiedFolderInit(&s.rule);
        NGateBatch batch;
        GateBatchBegin(&batch);
        ForEachIndexItem(text, restorable, RestoreOne, &s);
        GateBatchEnd(&batch);
        VerifiedFolderRelease(&s.rule);
        StringRelease(&s.ruleText);
        if (s.left == 0) {
          NFileAtEntry listed;
          NString found = StringNull();
          if (VerifiedFind(&f.run, kRestoreMarkerName, &listed, &found) == kFileActOk) {
            VerifiedDeleteEntry(&f.run, &listed, kFileActFile, nullptr);
          }
          StringRelease(&found);
        }
      }
      BytesRelease(&data);
    }
    FoldersRelease(&f);
  }
  i32 regFail = 0;
  i32 regRestored = refused ? 0 : RestoreRegistryBackup(task, &regFail);
  if (fail) *fail = s.failed + regFail;
  return s.restored + regRestored;
}

i32 PurgeQuarantine(i32 days, i32* failed, const char** why) {
  if (failed) *failed = 0;
  if (days < 0) days = 0;
  if (days > 36500) days = 36500;
  NMutexScope lock(QuarantineLock());
  ResetCache();
  Folders f;
  FoldersInit(&f);
  if (!OpenDataFolder(&f)) {
    SetWhy(why, &f, kFolderRefused);
    FoldersRelease(&f);
    return 0;
  }
  NFileAtEntry listed;
  NString found = StringNull();
  NFileActResult at = VerifiedFind(&f.data, kQuarantineFolderName, &listed, &found);
  i32 removed = 0;
  NGateBatch batch;  // a run whose restore has not finished asks where its files go, once for all of them
  GateBatchBegin(&batch);
  if (at == kFileActOk && (listed.attributes & kAttributeReparse)) {
    // A quarantine folder that is a link is removed as a link, never followed.
    if (days == 0 && VerifiedDeleteEntry(&f.data, &listed, kFileActLink, nullptr) != kFileActOk && failed) ++*failed;
  } else if (at == kFileActOk) {
    FolderOpen state = VerifiedFolderOpenChild(&f.quarantine, &f.data, &listed) == kFileActOk ? kFolderOpened
                                                                                              : kFolderRefused;
    SetWhy(why, &f, state);
    NameList runs;
    bool whole = state == kFolderOpened && ListAll(&f.quarantine, &runs);
    // A listing that could not be read whole purges nothing it did not show; the rest counts as failed.
    if (state == kFolderOpened && !whole && failed) ++*failed;
    const i64 now = NowUnixSeconds();
    for (i32 i = 0; state == kFolderOpened && i < runs.count; ++i) {
      if (runs.kinds[i] == kListedFile) continue;
      bool gone = false, purge = days == 0;
      if (runs.kinds[i] == kListedLink) {
        gone = purge && VerifiedDeleteEntry(&f.quarantine, &runs.entries[i], kFileActLink, nullptr) == kFileActOk;
      } else {
        NVerifiedFolder run;
        VerifiedFolderInit(&run);
        if (VerifiedFolderOpenChild(&run, &f.quarantine, &runs.entries[i], kVerifiedDeletable) == kFileActOk) {
          i64 mtime = 0;
          if (!purge) purge = RunMarkerTime(&run, &mtime) && now - mtime > static_cast<i64>(days) * 86400;
          gone = purge && PurgeRun(&f.quarantine, &run);
        }
        VerifiedFolderRelease(&run);
      }
      if (gone) {
        ++removed;
      } else if (purge && failed) {
        ++*failed;
      }
    }
    if (state == kFolderOpened) ReleaseNames(&runs);
  }
  StringRelease(&found);
  GateBatchEnd(&batch);
  FoldersRelease(&f);
  return removed;
}

NString ZpRestoreReply(const char* args, NAppError* error) {
  NString task = JsonArgString(args, "task");
  if (StringLength(&task) == 0) {
    StringRelease(&task);
    if (error) *error = {"ENOTASK", "no task id", false};
    return StringNull();
  }
  i32 fail = 0;
  const char* why = nullptr;
  i32 restored = RestoreTask(StringData(&task), &fail, &why);
  StringRelease(&task);
  NString out = StringNull();
  StringFormat(&out, "{\"ok\":%d,\"fail\":%d", restored, fail);
  if (why) AppendJsonText(&out, ",\"error\":", AppTranslate(why));
  StringAppendChar(&out, '}');
  return out;
}

NString ZpPurgeQuarantineReply(const char* args) {
  i64 days = JsonArgInt(args, "days", 0);
  if (days < -1000000) days = -1000000;
  if (days > 1000000) days = 1000000;
  i32 failed = 0;
  const char* why = nullptr;
  i32 removed = PurgeQuarantine(static_cast<i32>(days), &failed, &why);
  NString out = StringNull();
  StringFormat(&out, "{\"ok\":true,\"removed\":%d,\"failed\":%d", removed, failed);
  if (why) AppendJsonText(&out, ",\"error\":", AppTranslate(why));
  StringAppendChar(&out, '}');
  return out;
}
