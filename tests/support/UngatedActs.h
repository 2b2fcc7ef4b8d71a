// Acts the program takes only on what a rule's walk reached past the safety gate, taken here on a path of
// the test's choosing, so that the quarantine's move-in and the checked delete can be driven on one file.
// Each still goes through the folder opened from its volume's root and checked level by level.
#pragma once
#include "NClasses/NTypes.h"

// Moves path into the quarantine run task (QuarantineFileIn, through path's folder); true when it moved.
bool QuarantineFile(const char* task, const char* path, u64 size);

// How a delete of one file ended, in the classes the clean reports.
enum NDeleteClass : i32 {
  kDeleteDone = 0,
  kDeleteLocked = 1,
  kDeleteDenied = 2,
  kDeleteFailed = 3,  // any other failure: a link, a changed or missing entry, a delete that waits for another program
};
// Deletes the one file path names, through its folder opened from the volume's root and checked against
// that folder's listing.
NDeleteClass DeleteFileClassified(const char* path);
