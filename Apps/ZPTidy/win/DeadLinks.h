// Broken shortcuts on the desktops and in the Start Menus.
#pragma once
#include "NClasses/NString.h"

const i32 kMaxDeadLinks = 80;

// The folders searched, in order: a path template and its location label.
struct NShortcutFolder {
  const char* pathTemplate;
  const char* label;
};
extern const NShortcutFolder kShortcutFolders[4];

// A file name longer than 4 bytes ending in ".lnk" (ASCII case ignored).
bool IsShortcutFileName(const char* name);
// One record of the reply: "path", "name", "location" (translated), "target".
void AppendDeadLinkJson(NString* out, bool first, const char* path, const char* name, const char* label,
                        const char* target);
NString DeadLinksJson(const NString* links, i32 count);

// Windows: the reply of zp.deadLinks.
NString FindDeadLinks();
