// Folder links for tests that must show what a link does to path checks. Under Wine, CreateSymbolicLinkW
// creates nothing, but a Unix symbolic link inside the prefix shows up as a reparse point, so the helper
// makes one of those there.
#pragma once
#include <string>

// Makes link (a Windows path whose folder exists) point at target (an existing Windows path) and waits
// until the system sees it. False when no link could be made.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target);
// Removes a folder tree without following any link inside it.
void RemoveTreeNoFollow(const std::wstring& folder);
