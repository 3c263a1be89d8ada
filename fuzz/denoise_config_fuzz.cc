// Feeds arbitrary text to the denoise configuration property (YAML) of a
// denoise handle.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kivo_interface/src/capi/handle_record.h"
#include "kivocore/kivo_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int backEnd;
  KIVOCoreHandleRecord record{KIVOCoreIdentify_Denoise_Tcn16k, &backEnd};
  std::string text(reinterpret_cast<const char*>(data), size);
  property prop = {0, 0, 0, text.data(), static_cast<uint32_t>(size)};
  KIVOCoreSetProperty(&record, KIVOCorePropertyId_DenoiseConfig, &prop);
  return 0;
}
