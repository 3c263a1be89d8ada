// The operations the time-alignment runner offers the dispatch (identify
// 502), as thin functions over a UtilityExecutor owning a TimeAlignUtility
// (utility_executor.cc).
#pragma once

#include <cstdint>

#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {

class UtilityExecutor;

// A new runner with its utility, made with UtilityExecutor::create (the
// parameter may be null); on a non-zero status it is deleted, out stays null
// and the status is returned; on success UtilityExecutor::start has run.
int32_t createTimeAlignRunner(UtilityExecutor** out,
                              const executorContextCreateParameter* parameter);
// Null is accepted.
void destroyTimeAlignRunner(UtilityExecutor* runner);
int32_t timeAlignRunnerProcessAsync(UtilityExecutor* runner, void* data);
int32_t timeAlignRunnerGetResult(UtilityExecutor* runner, property* prop);

}  // namespace capi
}  // namespace kivocore
