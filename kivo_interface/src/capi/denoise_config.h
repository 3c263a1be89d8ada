// Applies a denoise configuration text (YAML with "name" and "config") to a
// denoise executor.
#pragma once

#include <cstdint>

#include "kivo_interface/src/capi/denoise_adapter.h"
#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {

// The text is the first dataLength bytes of the property's data, with or
// without a terminating zero.
// 100001 when the text is missing, not YAML, or lacks "name" or "config";
// the executor's status for the names "tcn_denoise" and "denoise_v2"; 0 for
// any other name (nothing is done).
int32_t applyDenoiseConfig(DenoiseV2Executor* executor, const property& prop);

}  // namespace capi
}  // namespace kivocore
