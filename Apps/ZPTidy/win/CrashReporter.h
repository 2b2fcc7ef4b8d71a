// The crash reporter: when the process dies of an unhandled exception, a fatal structured exception or a
// fatal signal, a plain-text report (and for exceptions a minidump) goes into the per-user "crashes"
// folder and crash_latest.log. The last 32 breadcrumbs of the log's hook go into the report.
#pragma once

namespace ZPCrash {

// Installs the reporter once, first thing in main. folderName names the folder under the roaming
// application-data folder; empty means the executable's folder.
void Install(const char* appName, const char* folderName);

// The log's breadcrumb hook. A null or empty key records nothing.
void RecordBreadcrumb(const char* category, const char* key, const char* detail);

}  // namespace ZPCrash
