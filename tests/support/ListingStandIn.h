// A stand-in for the system's folder listing, so that a listing can show a name the file system under the
// test cannot hold: Windows takes a name with no UTF-8 form (a lone surrogate) from any program, Wine
// refuses to create one. The program's import of NtQueryDirectoryFile is pointed at a replacement
// (ImportPatch.h) that passes every call to the system and renames entries in what it answers. Windows only.
#pragma once

// From now on an entry the system lists as name is answered as shownAs, which has as many UTF-16 units
// (null name: the system's answers again). Aborts when the stand-in cannot be installed.
void SetListedNameForTests(const wchar_t* name, const wchar_t* shownAs);
// The entries renamed since the name was set.
int ListedNamesRenamedForTests();

// Gives the system's answers back when the scope ends.
struct ListingStandInScope {
  ListingStandInScope() = default;
  ~ListingStandInScope() { SetListedNameForTests(nullptr, nullptr); }
  ListingStandInScope(const ListingStandInScope&) = delete;
  ListingStandInScope& operator=(const ListingStandInScope&) = delete;
};
