#include "ReportExport.h"

#include <stdio.h>

#include "AppText.h"
#include "NClasses/NDictionary.h"
#include "ReplyText.h"

const char kReportDefaultTitle[] = "Zephra系统优化 · 硬件体检与系统诊断报告";
const char kReportWriteFailed[] = "无法写入报告文件";
const char kReportMetaLine[] = "生成时间: %s · 版本: %s";

namespace {

const char kStyle[] =
    "</title><style>body{background:#0f1218;color:#e6edf3;font-family:'Segoe UI','Microsoft "
    "YaHei',sans-serif;margin:0;padding:32px;line-height:1.6}.wrap{max-width:960px;margin:0 "
    "auto;background:#161b24;border:1px solid #262f3f;border-radius:14px;padding:28px 32px;box-shadow:0 12px 40px "
    "rgba(0,0,0,.45)}h1{margin:0 0 6px;font-size:22px;color:#58a6ff}.meta{color:#8b949e;font-size:12px;margin-"
    "bottom:20px;padding-bottom:14px;border-bottom:1px solid #262f3f}h2{font-size:15px;color:#79c0ff;margin:20px 0 "
    "10px;border-left:3px solid #388bfd;padding-left:10px}pre{background:#0d1117;border:1px solid "
    "#21262d;border-radius:8px;padding:16px;color:#c9d1d9;font-family:Consolas,monospace;font-size:12.5px;white-"
    "space:pre-wrap;word-break:break-all}</style></head><body><div class=\"wrap\"><h1>";
const char kVersion[] = "v1.0.19";

NString Formatted(const char* format, u32 a, u32 b, u32 c, u32 d, u32 e, u32 f) {
  char text[96];
  snprintf(text, sizeof text, format, a, b, c, d, e, f);
  return StringFromCStr(text);
}

}  // namespace

NString HtmlEscape(const char* text) {
  NString out = StringFromCStr("");
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '"': StringAppendCStr(&out, "&quot;"); break;
      case '&': StringAppendCStr(&out, "&amp;"); break;
      case '\'': StringAppendCStr(&out, "&#39;"); break;
      case '<': StringAppendCStr(&out, "&lt;"); break;
      case '>': StringAppendCStr(&out, "&gt;"); break;
      default: StringAppendChar(&out, *p);
    }
  }
  return out;
}

NString ReportFileName(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second) {
  return Formatted("Zephra_System_Report_%04u%02u%02u_%02u%02u%02u.html", year, month, day, hour, minute, second);
}

NString ReportTimeText(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second) {
  return Formatted("%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute, second);
}

NString ReportDocument(const char* title, const char* html, const char* timeText) {
  NString heading = title && *title ? HtmlEscape(title) : StringFromCStr(AppTranslate(kReportDefaultTitle));
  NString out = StringFromCStr(EffectiveLanguage() == kLangEnglish ? "<!DOCTYPE html><html lang=\"en\">"
                                                                    : "<!DOCTYPE html><html lang=\"zh-CN\">");
  StringAppendCStr(&out, "<head><meta charset=\"utf-8\"><title>");
  StringAppend(&out, &heading);
  StringAppendCStr(&out, kStyle);
  StringAppend(&out, &heading);
  StringAppendCStr(&out, "</h1><div class=\"meta\">");
  NString meta = StringNull();
  StringFormat(&meta, AppTranslate(kReportMetaLine), timeText, kVersion);
  StringAppend(&out, &meta);
  StringRelease(&meta);
  StringAppendCStr(&out, "</div>");
  if (html && *html) {
    NString body = HtmlEscape(html);
    StringAppendCStr(&out, "<pre>");
    StringAppend(&out, &body);
    StringAppendCStr(&out, "</pre>");
    StringRelease(&body);
  }
  StringAppendCStr(&out, "</div></body></html>");
  StringRelease(&heading);
  return out;
}

NString ExplorerSelectParameters(const char* path) {
  NString out = StringFromCStr("/select,\"");
  for (const char* p = path ? path : ""; *p; ++p) StringAppendChar(&out, *p == '/' ? '\\' : *p);
  StringAppendChar(&out, '"');
  return out;
}

NString ReportExportReply(bool written, const char* path, const char* refusal) {
  NString out = StringFromCStr(written ? "{\"ok\":true,\"path\":\"" : "{\"ok\":false,\"error\":\"");
  NString error = StringFromCStr(AppTranslate(kReportWriteFailed));
  if (!written && refusal && *refusal) {
    StringAppendCStr(&error, ": ");
    StringAppendCStr(&error, refusal);
  }
  NString text = EscapeJsonText(written ? path : StringData(&error));
  StringRelease(&error);
  StringAppend(&out, &text);
  StringAppendCStr(&out, "\"}");
  StringRelease(&text);
  return out;
}
