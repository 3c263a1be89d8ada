// The onset extractor (type 1, "onset_detection"): one "onset" feature
// (type 15) per detected onset, read once each through getFrameFeatures, and
// a sparse summary (type 16) through getOverallFeatures: with a positive
// "interval", the latest onset near each multiple of the interval, in ms.
// Parameters "threshold" (50) and "interval" (seconds, 0 = no summary).
// process and getFrameFeatures may run on two threads, one each; every other
// operation must not run beside them.
#pragma once

#include <memory>

#include "audio_effect/src/include/framework/extractor.h"

namespace ostrel {

class OnsetDetectorX : public Extractor {
 public:
  explicit OnsetDetectorX(int64_t sampleRate);
  ~OnsetDetectorX() override;

  // Analyses channel 0 of the first bus; the samples taken, or a negative
  // core status (nothing is queued then).
  int32_t process(std::vector<Bus>& buses) override;
  // A fresh core (times restart at 0), an empty queue and no onsets kept.
  void reset() override;
  // Stores a known name's value; the core is rebuilt either way, so times
  // restart at 0 and partly filled frames are dropped.
  void setParameter(const std::string& name, float value) override;
  std::unordered_map<std::string, std::string> getParameters() override;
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
