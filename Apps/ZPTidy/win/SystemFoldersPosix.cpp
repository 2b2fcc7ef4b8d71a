// The native test build has no profile list: no other user's profile is known.
#include "SystemFolders.h"

void OtherProfilesLoad(NOtherProfiles* out) {
  out->profile = nullptr;
  out->count = 0;
  out->profilesFolder = StringNull();
  out->failed = false;
}
