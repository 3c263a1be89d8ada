// The onset detector as a realtime effect ("onset_detection", parameter
// "threshold"): detects onsets in channel 0 of the first bus as the onset
// extractor does and leaves the audio as it is; the onsets of the last
// process call are read with results().
#pragma once

#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/timed_value.h"
#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class OnsetDetector : public Effect {
 public:
  explicit OnsetDetector(int32_t sampleRate);
  ~OnsetDetector() override;

  const char* getName() override;
  // Sets the parameter, then starts a fresh core with the current threshold.
  void setParameter(const std::string& name, float value) override;
  // Keeps the core: the detection runs on.
  void reset() override;
  // The samples per channel, or a negative core status.
  int32_t process(std::vector<Bus>& buses) override;

  const std::vector<TimedValue>& results() const;

  class Impl;

 private:
  Parameter threshold_{parameters_, "threshold", 50.0f, 40.0f, 200.0f};
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
