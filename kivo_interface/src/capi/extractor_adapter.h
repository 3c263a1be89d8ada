// The operations an extractor handle offers the dispatch (identify 200-211),
// in extractor_adapter.cc.
#pragma once

#include <cstdint>

#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {

struct KIVOCoreExtractor;

// 0, or 120001 when no extractor can be built (out is then null).
int32_t KIVOCoreExtractorCreate(KIVOCoreExtractor** out, int32_t identify, uint32_t sampleRate,
                                uint32_t numChannels);
// 0; 120002 for a null record.
int32_t KIVOCoreExtractorDestroy(KIVOCoreExtractor* record);
int32_t KIVOCoreExtractorProcess(KIVOCoreExtractor* record, audioBlock* input);
int32_t KIVOCoreExtractorSetParameters(KIVOCoreExtractor* record, property* prop);
int32_t KIVOCoreExtractorSetProperty(KIVOCoreExtractor* record, property* prop);
int32_t KIVOCoreExtractorGetFrameFeatures(KIVOCoreExtractor* record, extractorFeatureSet* set);
int32_t KIVOCoreExtractorGetOverallFeatures(KIVOCoreExtractor* record, extractorFeatureSet* set);

// Frees every array of the set (all made with newHostArray) and clears it;
// the set record itself stays. Returns 0.
int32_t KIVOCoreExtractorReleaseFeatureSet(extractorFeatureSet* set);

}  // namespace capi
}  // namespace kivocore
