// Releasing what the library filled in for the host: property data, property
// sets and audio blocks, each by the data type it carries.
#include "kivo_interface/src/capi/dispatch.h"
#include "kivo_interface/src/capi/extractor_adapter.h"
#include "kivo_interface/src/capi/host_memory.h"
#include "kivo_interface/src/capi/record_checks.h"

namespace kivocore {
namespace capi {

int32_t destroyProperty(property* prop) {
  if (prop == nullptr) return KIVOCoreStatus_InvalidArgument;
  if (prop->data == nullptr) return 0;
  if (prop->type == KIVOCoreDataType_FeatureSet) {
    auto* set = static_cast<extractorFeatureSet*>(prop->data);
    KIVOCoreExtractorReleaseFeatureSet(set);
    freeHostArray(set);
  } else {
    freeHostArray(prop->data);
  }
  prop->data = nullptr;
  return 0;
}

int32_t destroyAudioBlock(audioBlock* block) {
  if (block == nullptr) return KIVOCoreStatus_InvalidArgument;
  if (block->data == nullptr) return 0;
  switch (block->dataType) {
    case KIVOCoreDataType_Float:
    case 1:
    case KIVOCoreDataType_Text:
    case KIVOCoreDataType_ProcessorParameters:
      freeHostArray(block->data);
      break;
    case KIVOCoreDataType_AudioBuffer:
      releaseAudioBuffer(static_cast<audioBuffer*>(block->data));
      break;
    default:
      // Echo input, time-align input and the rest point to the host's own
      // records.
      break;
  }
  block->data = nullptr;
  return 0;
}

int32_t destroyPropertySet(properties* propertySet) {
  if (propertySet == nullptr) return KIVOCoreStatus_InvalidArgument;
  if (propertySet->items != nullptr) {
    const uint32_t count = propertySet->length / static_cast<uint32_t>(sizeof(property));
    for (uint32_t i = 0; i < count; ++i) destroyProperty(&propertySet->items[i]);
  }
  freeHostArray(propertySet->items);
  propertySet->items = nullptr;
  return 0;
}

}  // namespace capi
}  // namespace kivocore
