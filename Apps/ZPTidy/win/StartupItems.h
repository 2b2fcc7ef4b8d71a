// Programs Windows starts at sign-in: the Run and RunOnce values of both hives and the two Startup
// folders, with the enabled state Explorer keeps for each in its StartupApproved keys.
#pragma once
#include "NClasses/NString.h"

enum NStartupSource : i32 {
  kStartupRun = 0,
  kStartupRunOnce = 1,
  kStartupFolder = 2,
};

// One startup item; a visitor gets it borrowed for the call and copies what it keeps.
struct NStartupItem {
  NString name;      // the Run value name, or the file name in a Startup folder
  NString command;   // the value's data (expanded), or the file's full path
  NString image;     // the executable at the head of the command, or the file's full path
  NString location;  // the Run subkey path without the hive, or the Startup folder's path
  i32 source;        // NStartupSource
  u8 machine;        // HKEY_LOCAL_MACHINE rows and the common Startup folder
  u8 enabled;        // from StartupApproved; 1 where no StartupApproved key applies
};

void StartupItemInit(NStartupItem* item);
void StartupItemRelease(NStartupItem* item);
// Field-by-field copy into an initialised record (its old texts are released).
void CopyStartupItem(NStartupItem* target, const NStartupItem* source);

// Returns true to go on, false to stop (a stop also skips the later locations).
typedef bool (*NStartupVisitor)(const NStartupItem* item, void* userData);

// Visits the items of HKLM Run, HKLM WOW6432Node Run, HKCU Run, HKLM RunOnce, HKCU RunOnce, the user's
// Startup folder and the common Startup folder, in that order. Returns the number handed to the visitor.
u32 EnumStartupItems(NStartupVisitor visitor, void* userData);

// The reply of zp.startup: every item with its orphan flag, the count and the note.
NString ListStartupItems();
// The reply of zp.startupToggle. A negative source means unknown; a null location reads as empty.
NString ToggleStartupItem(const char* name, const char* location, i32 source, bool machine, bool enable);

// A StartupApproved value: disabled when bit 0 of its first byte is set; an empty value is enabled.
bool StartupApprovedEnabled(const u8* data, i32 length);
// The 12 bytes Explorer writes: 2 and zeros to enable; 3, three zeros and the FILETIME (little-endian)
// of the change to disable.
void StartupApprovedValue(bool enable, u64 fileTime, u8 out[12]);

// Substring test ignoring ASCII case; false for a null text, a null or empty part, or a part longer than
// the text.
bool ContainsNoCase(const char* text, const char* part);

// Finding the item a toggle names: the first item of that name (ignoring ASCII case, '/' equal to '\\')
// in the asked hive, else the first of that name anywhere. Where the page said where the item lives (a
// source of 0 or more, a location that is not empty), only an item of that source, location and hive.
struct NStartupLookup {
  const char* name;
  bool machine;
  i32 source;            // < 0: any
  const char* location;  // null or empty: any (then the hive is only preferred)
  NStartupItem match;
  bool found;
  bool exact;  // the match is in the asked hive
};
void StartupLookupInit(NStartupLookup* lookup, const char* name, bool machine, i32 source = -1,
                       const char* location = nullptr);
void StartupLookupRelease(NStartupLookup* lookup);
bool StartupLookupVisit(const NStartupItem* item, void* lookup);  // a visitor for EnumStartupItems

// The StartupApproved subkey of a Run (0) or Startup-folder (2) item; Run32 for a WOW6432Node location.
const char* StartupApprovedKey(i32 source, const char* location);
// One object of the zp.startup list.
void AppendStartupItemJson(NString* out, const NStartupItem* item, bool orphan);
