// The F0 detector as a realtime effect ("f0_detection", parameters "f0_min"
// 40 and "f0_max" 650): measures channel 0 of the first bus as the F0
// extractor does and leaves the audio as it is; the pairs of the last process
// call are read with results(). Not offered by the effect factory.
#pragma once

#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/timed_value.h"
#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class F0Detector : public Effect {
 public:
  // At a rate the pitch tracker does not take, process answers -1.
  explicit F0Detector(int32_t sampleRate);
  ~F0Detector() override;

  const char* getName() override;
  // Sets the parameter, then starts a fresh core with the current range.
  void setParameter(const std::string& name, float value) override;
  // Keeps the core: the detection runs on.
  void reset() override;
  // The samples per channel, or a negative core status.
  int32_t process(std::vector<Bus>& buses) override;

  const std::vector<TimedValue>& results() const;

  class Impl;

 private:
  // Registered with their default as range: values are stored as given.
  Parameter f0Min_{parameters_, "f0_min", 40.0f};
  Parameter f0Max_{parameters_, "f0_max", 650.0f};
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
