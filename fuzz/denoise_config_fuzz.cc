// Feeds arbitrary text to the denoise configuration property (YAML) of a
// denoise handle.
#include <cstddef>
#include <cstdint>

#include "kivo_interface/src/capi/adopted_handle.h"
#include "kivo_interface/src/capi/denoise_executor.h"
#include "kivo_interface/src/capi/handle_record.h"
#include "kivocore/kivo_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A denoise back end not yet created: the configuration text is read as
  // it would be before a model is loaded.
  kivocore::capi::DenoiseV2Executor backEnd;
  const kivocore::capi::AdoptedHandle record(KIVOCoreIdentify_Denoise_Tcn16k, &backEnd);
  // The bytes as they are, without a terminating zero: a read past size is
  // a read past the fuzzer's buffer.
  property prop = {0, 0, 0, const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
  KIVOCoreSetProperty(record, KIVOCorePropertyId_DenoiseConfig, &prop);
  return 0;
}
