// Seam: the model engine does not exist yet, so creating the runner fails
// with 150001 (executor creation failed) and no runner ever exists; the
// other operations are never reached with a real runner. Replace this file
// with the functions over UtilityExecutor and TimeAlignUtility.
#include "kivo_interface/src/capi/time_align_adapter.h"

namespace kivocore {
namespace capi {

int32_t createTimeAlignRunner(UtilityExecutor** out, const executorContextCreateParameter*) {
  if (out != nullptr) *out = nullptr;
  return KIVOCoreStatus_ExecutorNotCreated;
}

void destroyTimeAlignRunner(UtilityExecutor*) {}
int32_t timeAlignRunnerProcessAsync(UtilityExecutor*, void*) {
  return KIVOCoreStatus_RunnerWithoutExecutor;
}
int32_t timeAlignRunnerGetResult(UtilityExecutor*, property*) {
  return KIVOCoreStatus_ExecutorNotCreated;
}

}  // namespace capi
}  // namespace kivocore
