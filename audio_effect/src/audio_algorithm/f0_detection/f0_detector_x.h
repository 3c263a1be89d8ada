// The F0 extractor (type 0, "f0_detection"): one "f0" feature (type 2) every
// 20 ms of input, in Hz or -1 without a pitch, read once each through
// getFrameFeatures. Parameters "f0_min" (45) and "f0_max" (650) are reported
// back but limit nothing. process and getFrameFeatures may run on two
// threads, one each; every other operation must not run beside them.
#pragma once

#include <memory>

#include "audio_effect/src/include/framework/extractor.h"

namespace ostrel {

class F0DetectorX : public Extractor {
 public:
  // At a rate the pitch tracker does not take there is no core (hasCore()
  // is false) and process answers -1; the factory refuses such a rate.
  explicit F0DetectorX(int64_t sampleRate);
  ~F0DetectorX() override;

  // Analyses channel 0 of the first bus; the samples taken, or a negative
  // core status (nothing is queued then).
  int32_t process(std::vector<Bus>& buses) override;
  // A fresh core (times restart at 0) and an empty queue.
  void reset() override;
  // Stores a known name's value; the core is rebuilt either way, so times
  // restart at 0 and partly filled frames are dropped.
  void setParameter(const std::string& name, float value) override;
  std::unordered_map<std::string, std::string> getParameters() override;
  // A rate the tracker does not take changes nothing: the old rate and
  // core stay.
  void setSampleRate(int64_t sampleRate) override;
  int64_t getSampleRate() override;
  FeatureMap getFrameFeatures() override;
  // Allocates nothing once features has held as many values as wait.
  void readFrameFeatures(FeatureMap& features) override;
  FeatureMap getOverallFeatures() override;
  std::vector<FeatureDescriptor> getFeatureDescriptors() override;
  int32_t getType() override;

  bool hasCore() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
