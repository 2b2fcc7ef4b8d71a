/*
 * Maps a tool id to its kind and builds the JSON replies and translated messages for the page's
 * tools, without running any tool itself. A caller first asks SysToolOf, then SysToolRefusal, and
 * goes on only when the latter returns null. After a memory trim, MemTrimMessage makes the summary
 * that MemTrimReply then embeds.
 */
#include "SysTool.h"

#include <stdio.h>

#include "AppText.h"
#include "NClasses/NUtfConvert.h"
#include "ReplyAppend.h"
#include "ReplyText.h"
#include "SizeText.h"

// The arguments are matched by position, so a translation must keep the order and types %d, %s,
// %u, %u, %s and write each percent sign as %%.
const char kMemTrimMessage[] = "已整理 %d 个后台进程工作集，释放物理内存 %s（内存占用率 %u%% → %u%%，当前可用 %s）。";
const char kNetFlushDone[] = "已成功刷新本机 DNS 解析缓存 (ipconfig /flushdns)，修复域名解析异常。";
const char kNetFlushFailed[] = "DNS 缓存刷新命令未能完成。";

namespace {

// Only a is folded, so b must be given in lower case: "MEM_Trim" matches "mem_trim", but an
// upper-case letter in b could never match.
bool EqualsNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
    if (x != *b) return false;
    if (!x) return true;
  }
}

}  // namespace

SysToolKind SysToolOf(const char* id) {
  if (!id || !*id) return kSysToolEmpty;
  if (EqualsNoCase(id, "mem_trim")) return kSysToolMemTrim;
  if (EqualsNoCase(id, "net_flush")) return kSysToolNetFlush;
  return kSysToolUnknown;
}

const char* SysToolRefusal(SysToolKind kind) {
  if (kind == kSysToolEmpty) return "{\"ok\":false,\"error\":\"empty toolId\"}";
  if (kind == kSysToolUnknown) return "{\"ok\":false,\"disabled\":true,\"error\":\"unknown or disabled toolId\"}";
  return nullptr;
}

NString MemTrimMessage(u32 trimmed, u64 freedBytes, u32 loadBefore, u32 loadAfter, u64 availAfter) {
  char freed[32], avail[32], text[1024], cut[256];
  FormatSize(freedBytes, freed, sizeof freed);
  FormatSize(availAfter, avail, sizeof avail);
  snprintf(text, sizeof text, AppTranslate(kMemTrimMessage), int(trimmed), freed, loadBefore, loadAfter, avail);
  // snprintf may cut in the middle of a UTF-8 character, so the text is formatted with room to
  // spare and then shortened to cut by whole characters.
  CopyUtf8Bounded(cut, sizeof cut, text);
  return StringFromCStr(cut);
}

NString MemTrimReply(u32 trimmed, u64 freedBytes, u64 availAfter, u32 loadBefore, u32 loadAfter,
                     const char* message) {
  NString out = StringFromCStr("{\"ok\":true,\"tool\":\"mem_trim\"");
  AppendJsonU64(&out, ",\"trimmedProcesses\":", trimmed);
  AppendJsonU64(&out, ",\"freedBytes\":", freedBytes);
  AppendJsonSizeText(&out, ",\"freedText\":", freedBytes);
  AppendJsonSizeText(&out, ",\"availAfterText\":", availAfter);
  AppendJsonU64(&out, ",\"loadBefore\":", loadBefore);
  AppendJsonU64(&out, ",\"loadAfter\":", loadAfter);
  AppendJsonText(&out, ",\"message\":", message);
  StringAppendChar(&out, '}');
  return out;
}

NString NetFlushReply(bool flushed) {
  NString out = StringFromCStr(flushed ? "{\"ok\":true" : "{\"ok\":false");
  AppendJsonText(&out, ",\"tool\":", "net_flush");
  AppendJsonText(&out, ",\"message\":", AppTranslate(flushed ? kNetFlushDone : kNetFlushFailed));
  StringAppendChar(&out, '}');
  return out;
}
