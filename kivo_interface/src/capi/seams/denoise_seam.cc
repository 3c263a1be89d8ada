// Seam: the model engine does not exist yet, so creating a denoise executor
// fails as DenoiseV2Executor::create does (150001) and no executor ever
// exists; the other operations are never reached with a real executor.
// Replace this file with the functions over DenoiseV2Executor.
#include "kivo_interface/src/capi/denoise_adapter.h"

namespace kivocore {
namespace capi {

int32_t createDenoiseExecutor(DenoiseV2Executor** out, const executorContextCreateParameter*,
                              int32_t) {
  if (out != nullptr) *out = nullptr;
  return KIVOCoreStatus_ExecutorNotCreated;
}

void destroyDenoiseExecutor(DenoiseV2Executor*) {}
int32_t denoiseExecutorProcess(DenoiseV2Executor*, audioBlock*, audioBlock*) {
  return KIVOCoreStatus_ExecutorNotCreated;
}
int32_t denoiseExecutorSetConfig(DenoiseV2Executor*, const std::string&) {
  return KIVOCoreStatus_ExecutorNotCreated;
}
int32_t denoiseExecutorSetParameter(DenoiseV2Executor*, const std::string&, float) {
  return KIVOCoreStatus_ExecutorNotCreated;
}

}  // namespace capi
}  // namespace kivocore
