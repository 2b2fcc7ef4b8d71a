/*
 * Holds the process-wide stage byte, defined in profiling builds alone.
 */
#include "image/avif/NAv1StageProfile.h"

#ifdef NIMBUS_AV1_STAGE_PROFILE
volatile uint8_t g_av1Stage = kAv1StageOther;
#endif
