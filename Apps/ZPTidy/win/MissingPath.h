// Whether a registered path points at something that is gone. Only a fixed drive can say so: a path on a
// removable, network or optical drive may simply be absent for now.
#pragma once
#include "NClasses/NString.h"

enum NPathState : i32 {
  kPathPresent = 0,
  kPathNotFound = 1,  // the file or one of its folders does not exist
  kPathUnknown = 2,   // any other failure
};

// The two questions asked of the system; tests give their own answers.
struct NPathProbe {
  void* user;
  bool (*isFixedDrive)(void* user, char letter);
  i32 (*pathState)(void* user, const char* path);  // NPathState; the path has backslashes only
};

// The check on an already expanded path: at least 4 bytes, a drive letter, ':' and a separator, a fixed
// drive, and a path state of not found ('/' turned into '\' first).
bool IsMissingOnFixedDriveWith(const char* path, const NPathProbe* probe);

// Windows: variables in the path expanded first (kept unexpanded when the expansion is 3 bytes or less
// or fails), then the check against the system.
bool IsMissingOnFixedDrive(const char* path);
