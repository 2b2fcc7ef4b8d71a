#pragma once
// Where a decode spends its time, for the benchmark tree only (it defines NIMBUS_AV1_STAGE_PROFILE): the
// decoder marks the stage it is in with AV1_STAGE(stage) for the rest of the enclosing scope, in one
// process-wide byte that the benchmark's profiling timer samples. Every other build compiles the marks to
// nothing, so the shipped decoder carries no trace of them.
#include <stdint.h>

enum NAv1Stage : uint8_t {
  kAv1StageOther,         // headers, buffers, super-resolution
  kAv1StageSymbols,       // partitions, modes and every other symbol but the coefficients
  kAv1StageCoefficients,  // coefficient symbols and dequantisation
  kAv1StagePrediction,    // intra, chroma-from-luma, palette and block-copy prediction
  kAv1StageTransforms,    // inverse transforms and reconstruction
  kAv1StageDeblocking,
  kAv1StageCdef,
  kAv1StageRestoration,
  kAv1StageConversion,    // the picture's planes handed out
  kAv1StageCount
};

#ifdef NIMBUS_AV1_STAGE_PROFILE
extern volatile uint8_t g_av1Stage;

struct NAv1StageScope {
  uint8_t outer;
  explicit NAv1StageScope(NAv1Stage s) : outer(g_av1Stage) { g_av1Stage = s; }
  ~NAv1StageScope() { g_av1Stage = outer; }
};
#define AV1_STAGE(stage) NAv1StageScope av1StageScope(stage)
#else
#define AV1_STAGE(stage) ((void)0)
#endif
