// Releases the feature-set tree an extractor query hands the host.
#include "kivo_interface/src/capi/extractor_adapter.h"
#include "kivo_interface/src/capi/host_memory.h"

namespace kivocore {
namespace capi {

// Frees a feature set from the inside out: the values of each frame, then the frames of each
// feature, then the features array. Pointers and counts are cleared on the way, so a second
// release of the same set finds nothing and returns 0.
int32_t KIVOCoreExtractorReleaseFeatureSet(extractorFeatureSet* set) {
  if (set == nullptr || set->count == 0 || set->features == nullptr) return 0;
  for (int32_t f = 0; f < set->count; ++f) {
    extractorFeature& feature = set->features[f];
    if (feature.frames != nullptr) {
      for (int32_t i = 0; i < feature.frameCount; ++i) freeHostArray(feature.frames[i].values);
    }
    feature.frameCount = 0;
    feature.type = 0;
    freeHostArray(feature.frames);
    feature.frames = nullptr;
  }
  freeHostArray(set->features);
  set->features = nullptr;
  set->count = 0;
  return 0;
}

}  // namespace capi
}  // namespace kivocore
