/*
 * Collects the processes that lock a path into a bounded table and turns that table into the JSON
 * reply. A table goes through FileLockerTableInit, any number of AddFileLocker calls,
 * FileLockersJson and then FileLockerTableRelease. CollectRmHolders stands apart from the table:
 * it only queries an open session through the given call table, so it needs no Windows headers.
 */
#include "FileLockers.h"

#include <string.h>

#include "AppText.h"
#include "ReplyText.h"

const char kLockerPathError[] = "请输入或选择真实存在的文件或目录路径";

namespace {

const u32 kMoreData = 234;
const u32 kFirstRoom = 32;
const u32 kMaxRoom = 128;

void AppendText(NString* out, const char* key, const NString* value) {
  StringAppendCStr(out, ",\"");
  StringAppendCStr(out, key);
  StringAppendCStr(out, "\":\"");
  NString escaped = EscapeJsonText(StringData(value));
  StringAppend(out, &escaped);
  StringRelease(&escaped);
  StringAppendChar(out, '"');
}

}  // namespace

void FileLockerTableInit(NFileLockerTable* table, u32 ownPid, void (*image)(u32, NString*, NString*)) {
  // Zeroing also makes the strings of every entry empty, which AddFileLocker relies on when it
  // fills a slot. A table in use must be released first, or its strings leak.
  memset(table, 0, sizeof *table);
  table->ownPid = ownPid;
  table->image = image;
}

void FileLockerTableRelease(NFileLockerTable* table) {
  for (i32 i = 0; i < table->count; ++i) {
    FileLockerEntry& e = table->entries[i];
    StringRelease(&e.name);
    StringRelease(&e.appName);
    StringRelease(&e.exePath);
    StringRelease(&e.reason);
  }
  table->count = 0;
}

void AddFileLocker(NFileLockerTable* table, u32 pid, const char* suppliedName, const char* reason) {
  if (pid == 0 || pid == table->ownPid || table->count >= kMaxFileLockers) return;
  for (i32 i = 0; i < table->count; ++i) {
    if (table->entries[i].pid == pid) return;
  }
  FileLockerEntry& e = table->entries[table->count++];
  e.pid = pid;
  NString name = StringNull();
  // The image path goes straight into the entry, while the name is held back to choose the
  // fallback: image name first, then the supplied name, then "Process".
  if (table->image) table->image(pid, &e.exePath, &name);
  bool supplied = suppliedName && *suppliedName;
  if (!StringIsEmpty(&name)) e.name = StringMove(&name);
  else e.name = StringFromCStr(supplied ? suppliedName : "Process");
  StringRelease(&name);
  e.appName = supplied ? StringFromCStr(suppliedName) : StringCopy(&e.name);
  e.reason = StringFromCStr(reason);
  e.canKill = false;
}

NString FileLockersJson(const char* path, bool isDir, const NFileLockerTable* table) {
  NString out = StringFromCStr("{\"supported\":true,\"ok\":true");
  NString p = StringFromCStr(path);
  AppendText(&out, "path", &p);
  StringRelease(&p);
  StringAppendCStr(&out, isDir ? ",\"isDir\":true,\"count\":" : ",\"isDir\":false,\"count\":");
  NString count = IntToText(table->count);
  StringAppend(&out, &count);
  StringRelease(&count);
  StringAppendCStr(&out, ",\"items\":[");
  for (i32 i = 0; i < table->count; ++i) {
    const FileLockerEntry& e = table->entries[i];
    StringAppendCStr(&out, i ? ",{\"pid\":" : "{\"pid\":");
    NString pid = U64ToText(e.pid);
    StringAppend(&out, &pid);
    StringRelease(&pid);
    AppendText(&out, "name", &e.name);
    AppendText(&out, "appName", &e.appName);
    AppendText(&out, "exePath", &e.exePath);
    AppendText(&out, "reason", &e.reason);
    StringAppendCStr(&out, ",\"canKill\":false}");
  }
  StringAppendCStr(&out, "]}");
  return out;
}

NString FileLockersErrorJson() {
  NString out = StringFromCStr("{\"supported\":true,\"ok\":false,\"error\":\"");
  NString text = EscapeJsonText(AppTranslate(kLockerPathError));
  StringAppend(&out, &text);
  StringRelease(&text);
  // The error reply carries an empty items array and a zero count, so a reader finds both fields
  // in either reply.
  StringAppendCStr(&out, "\",\"items\":[],\"count\":0}");
  return out;
}

// With 40 holders the first call has room for 32 and reports 40 needed; the second call, with room
// for 40, succeeds. With 200 holders the result is 0, not a partial list.
u32 CollectRmHolders(const NRestartManagerApi* api, u32 session, NRmProcess* out) {
  u32 room = kFirstRoom;
  // A list that grows between two calls is asked again, within the same bound, rather than dropped.
  for (i32 attempt = 0; attempt < 4; ++attempt) {
    u32 count = 0;
    u32 needed = 0;
    u32 rc = api->getList(api->user, session, out, room, &count, &needed);
    // The count is capped at the room given, so the caller never reads past the records that could
    // be filled.
    if (rc == 0) return count < room ? count : room;
    if (rc != kMoreData || needed < 1 || needed > kMaxRoom) return 0;
    room = needed;
  }
  return 0;
}
