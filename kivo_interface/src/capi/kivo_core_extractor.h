// The record behind an extractor handle: the extractor it owns and the bus
// "master" (planar and interleaved forms, made once) that each process call
// points at the host's samples and hands it.
#pragma once

#include <memory>
#include <vector>

#include "audio_effect/src/include/framework/bus.h"
#include "audio_effect/src/include/framework/extractor.h"

namespace kivocore {
namespace capi {

struct KIVOCoreExtractor {
  std::unique_ptr<ostrel::Extractor> extractor;  // never null in a created record
  std::vector<ostrel::Bus> planarBus{ostrel::Bus("master", static_cast<float**>(nullptr), 0, 0)};
  std::vector<ostrel::Bus> interleavedBus{
      ostrel::Bus("master", static_cast<float*>(nullptr), 0, 0)};
  // Frame features read between host requests; kept so that reading them
  // reuses its storage, and only the host's own result arrays are new.
  ostrel::FeatureMap frameFeatures;
  // The last block was refused and that was said: a run of refused blocks
  // logs one line, and the next refusal after a good block or a model set
  // is said again.
  bool refusalSaid = false;
};

}  // namespace capi
}  // namespace kivocore
