// The volume extractor (type 3, "volume_detection"): one "volume" feature
// (type 1) every 20 ms of input, read once each through getFrameFeatures.
// process and getFrameFeatures may run on two threads, one each; every other
// operation must not run beside them.
#pragma once

#include <memory>

#include "audio_effect/src/include/framework/extractor.h"

namespace ostrel {

class VolumeDetectorX : public Extractor {
 public:
  explicit VolumeDetectorX(int64_t sampleRate);
  ~VolumeDetectorX() override;

  // Analyses channel 0 of the first bus; the samples taken, or a negative
  // core status (nothing is queued then).
  int32_t process(std::vector<Bus>& buses) override;
  // A fresh core (times restart at 0) and an empty queue.
  void reset() override;
  void setSampleRate(int64_t sampleRate) override;
  int64_t getSampleRate() override;
  FeatureMap getFrameFeatures() override;
  // Allocates nothing once features has held as many values as wait.
  void readFrameFeatures(FeatureMap& features) override;
  FeatureMap getOverallFeatures() override;
  std::vector<FeatureDescriptor> getFeatureDescriptors() override;
  int32_t getType() override;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
