// The report export ("zp.exportReport"): a text report from the page written into a self-contained HTML
// file on the Desktop (or in the data folder when there is no Desktop), then shown in Explorer. The Desktop
// is the user's as NKnownFolders.h checks it, and the file is written through the folder's checked handle
// (NHeldFolder.h): a Desktop that lies elsewhere, or a link on the way or in the file's place, is refused
// with the reason, never written through.
#pragma once
#include "NClasses/NString.h"

// '"', '&', '\'', '<' and '>' as entities, byte by byte; other bytes unchanged.
NString HtmlEscape(const char* text);
// "Zephra_System_Report_YYYYMMDD_hhmmss.html"
NString ReportFileName(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second);
// "YYYY-MM-DD hh:mm:ss"
NString ReportTimeText(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second);
// The document; an empty title gives the default one, an empty html no <pre> element.
NString ReportDocument(const char* title, const char* html, const char* timeText);
// The parameters of "explorer" that select the file: /select,"path" with every "/" as "\" (Explorer reads
// a "/" as the start of a switch and would show another folder).
NString ExplorerSelectParameters(const char* path);
// {"ok":true,"path":"..."}, or the failure reply with the translated text, followed by the refusal of the
// folder (already translated) when there is one.
NString ReportExportReply(bool written, const char* path, const char* refusal = nullptr);

// The reply of zp.exportReport; reads "title" and "html".
NString ExportReport(const char* args);
