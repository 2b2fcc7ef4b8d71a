// The collectors of the system profile's sections, one per row of the section table (Windows build
// only). Each fills the section's bag; a failed query leaves its field out.
#pragma once
#include "NClasses/NPropBag.h"

void CollectHardware(NPropBag* bag, bool shareable);
void CollectOs(NPropBag* bag, bool shareable);
void CollectMemory(NPropBag* bag, bool shareable);
void CollectStorage(NPropBag* bag, bool shareable);  // shareable: volume serials as digests
void CollectPower(NPropBag* bag, bool shareable);
void CollectNetwork(NPropBag* bag, bool shareable);
void CollectDisplay(NPropBag* bag, bool shareable);
void CollectGpu(NPropBag* bag, bool shareable);
void CollectProcesses(NPropBag* bag, bool shareable);
void CollectSecurity(NPropBag* bag, bool shareable);
void CollectThermal(NPropBag* bag, bool shareable);
void CollectServices(NPropBag* bag, bool shareable);
void CollectSoftware(NPropBag* bag, bool shareable);
void CollectStartup(NPropBag* bag, bool shareable);  // shareable: the user's folder in commands hidden
