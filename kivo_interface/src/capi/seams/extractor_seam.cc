// Seam: no extractor can be built yet, so creation answers 120001 and no
// extractor record ever exists; the other operations are never reached with
// a real record. Replace this file with the extractor adapter.
#include "kivo_interface/src/capi/extractor_adapter.h"

namespace kivocore {
namespace capi {

int32_t KIVOCoreExtractorCreate(KIVOCoreExtractor** out, int32_t, uint32_t, uint32_t) {
  if (out != nullptr) *out = nullptr;
  return KIVOCoreStatus_ExtractorNotCreated;
}

int32_t KIVOCoreExtractorDestroy(KIVOCoreExtractor*) { return KIVOCoreStatus_ExtractorMissing; }
int32_t KIVOCoreExtractorProcess(KIVOCoreExtractor*, audioBlock*) {
  return KIVOCoreStatus_ExtractorMissing;
}
int32_t KIVOCoreExtractorSetParameters(KIVOCoreExtractor*, property*) {
  return KIVOCoreStatus_ExtractorMissing;
}
int32_t KIVOCoreExtractorSetProperty(KIVOCoreExtractor*, property*) {
  return KIVOCoreStatus_ExtractorMissing;
}
int32_t KIVOCoreExtractorGetFrameFeatures(KIVOCoreExtractor*, extractorFeatureSet*) {
  return KIVOCoreStatus_ExtractorMissing;
}
int32_t KIVOCoreExtractorGetOverallFeatures(KIVOCoreExtractor*, extractorFeatureSet*) {
  return KIVOCoreStatus_ExtractorMissing;
}

}  // namespace capi
}  // namespace kivocore
