// The read-only disk analyses of the page: the system-drive overview, the volume list, the space map
// of a folder, the build-output finder and the installer-package finder. None of them deletes anything;
// what they find is removed through the Recycle Bin path or the cleaning rules.
#pragma once
#include "NClasses/NString.h"
#include "NClasses/NTreeWalker.h"
#include "TaskProgress.h"

constexpr i32 kMaxBuildOutputHits = 200;
constexpr u64 kInstallerMinBytes = 1048576;

extern const char kDevPurgeNote[];
extern const char kInstallerNote[];

NString Overview();
NString ListVolumes();
// minimum 0 means 1 GiB; progress and cancel may be null.
NString SpaceScan(const char* root, u64 minimum, NTaskProgress* progress, const volatile i32* cancel);
NString DevPurgeScan(const char* roots, NTaskProgress* progress, const volatile i32* cancel);
NString InstallerScan(NTaskProgress* progress, const volatile i32* cancel);
// "%USERPROFILE%" expanded; empty when it cannot be.
NString UserHomeDir();

bool SpaceScanVisit(const NWalkEntry* entry, void* state);
bool DevPurgeDirFilter(const NWalkEntry* entry, void* state);
bool PumpOnlyVisit(const NWalkEntry* entry, void* cancel);
bool WalkStopCheck(const NWalkEntry* entry, void* cancel);
bool InstallerVisit(const NWalkEntry* entry, void* state);

// Bridge entry points, one row each: zp.overview and zp.volumes answer at once; zp.spaceScan (kind 2,
// root text and minimum), zp.devPurge (kind 4, roots text) and zp.installers (kind 5) are long tasks.
NString ZpOverviewReply(const char* args);
NString ZpVolumesReply(const char* args);
NString ZpSpaceScanTask(const char* root, i64 minimum, NTaskProgress* progress, const volatile i32* cancel);
NString ZpDevPurgeTask(const char* roots, NTaskProgress* progress, const volatile i32* cancel);
NString ZpInstallersTask(NTaskProgress* progress, const volatile i32* cancel);
