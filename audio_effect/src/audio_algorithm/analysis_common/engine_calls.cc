/*
 * Fills the table by position, so the entries must follow the field order of EngineCalls; start,
 * setInputEnd and forward share one signature, and the compiler would not notice a swap.
 */
#include "audio_effect/src/audio_algorithm/analysis_common/engine_calls.h"

const EngineCalls& libraryEngineCalls() {
  static const EngineCalls calls = {
      KIVOEngineCreateFromBuffer, KIVOExecutorCreate, KIVOExecutorStart, KIVOExecutorSetInput,
      KIVOExecutorSetInputEnd,    KIVOExecutorForward, KIVOGetOutputShape, KIVOGetOutput,
      KIVOExecutorFree,           KIVOEngineFree,      KIVOExecutorQuery,  KIVOReleaseQueryObj,
  };
  return calls;
}
