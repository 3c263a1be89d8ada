// The operations a denoise executor handle offers the dispatch (identify
// 306-312), as thin functions over DenoiseV2Executor (denoise_executor.cc).
#pragma once

#include <cstdint>
#include <string>

#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {

class DenoiseV2Executor;

// A new executor made with DenoiseV2Executor::create (parameter, type); on
// a non-zero status it is deleted, out stays null and the status is
// returned.
int32_t createDenoiseExecutor(DenoiseV2Executor** out,
                              const executorContextCreateParameter* parameter, int32_t type);
// Null is accepted.
void destroyDenoiseExecutor(DenoiseV2Executor* executor);
int32_t denoiseExecutorProcess(DenoiseV2Executor* executor, audioBlock* input, audioBlock* output);
int32_t denoiseExecutorSetConfig(DenoiseV2Executor* executor, const std::string& config);
int32_t denoiseExecutorSetParameter(DenoiseV2Executor* executor, const std::string& name,
                                    float value);

}  // namespace capi
}  // namespace kivocore
