// The pure rules behind the system profile's fields: names for system codes, address texts, the product
// name of Windows 11, the processor records, the top processes and the shareable startup command.
#pragma once
#include "NClasses/NString.h"

const char* ProfileArchName(u32 architecture);  // "x86_64", ...; "unknown" for others
// The registry's product name on the version RtlGetVersion reported: "Windows 10" becomes "Windows 11"
// from build 22000 on major version 10 (the registry keeps the old name). versionOk false: unchanged.
NString WindowsProductName(const char* productName, bool versionOk, u32 major, u32 build);
// language: the locale up to its first "-" (not at position 0), else the whole locale; region: the rest
// after that "-", empty when the locale was not cut.
void SplitLocale(const char* locale, NString* language, NString* region);

const char* NetworkTypeName(u32 ifType);   // "ethernet", "wifi", ...; "other"
NString MacText(const u8* address, u32 length);  // empty for 5 bytes or fewer
NString Ipv4Text(const u8* address);             // 4 bytes in network order
NString Ipv6Text(const u8* address);             // 16 bytes; eight groups, no zero compression
const char* ServiceStateName(u32 state);     // "running", ...; "unknown"
const char* DepPolicyName(u32 policy);       // null for values other than 0 to 3
const char* DriveTypeName(u32 driveType);    // a GetDriveType value: "fixed", ...; "unknown"

// Totals of a GetLogicalProcessorInformationEx(RelationAll) buffer; the walk stops at a record shorter
// than 8 bytes or one that runs past the end.
struct NProcessorTotals {
  u32 cores;
  u32 numaNodes;
  u64 l1Bytes;  // sum of level-1 caches
  u64 l2Bytes;  // sum of level-2 caches
  u64 l3Bytes;  // the largest level-3 cache
};
void ProcessorRecordTotals(const u8* data, u32 size, NProcessorTotals* totals);

// Indexes of up to max entries with the largest sizes, largest first (the first among equals); stops at
// a largest size of 0. Returns the count written to picked.
u32 SelectTopProcesses(const u64* sizes, u32 count, u32 max, u32* picked);

// command with a leading user-profile folder (quoted or not, compared without ASCII case at a separator)
// written as "%USERPROFILE%"; any other command unchanged.
NString ShareableCommand(const char* command, const char* profileFolder);

// A UTF-16 text that a system call returned inside its buffer [base, base + size): converted only when
// the pointer lies inside, and read no further than the buffer's end. Empty otherwise.
NString WideTextInBuffer(const void* text, const void* base, u64 size);
// [p, p + n) lies inside [base, base + size).
bool SpanInBuffer(const void* p, u64 n, const void* base, u64 size);
