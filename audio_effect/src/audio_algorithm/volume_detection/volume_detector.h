// The volume detector as a realtime effect ("volume_detection"): measures
// channel 0 of the first bus as the volume extractor does and leaves the
// audio as it is; the pairs of the last process call are read with results().
#pragma once

#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/timed_value.h"
#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class VolumeDetector : public Effect {
 public:
  explicit VolumeDetector(int32_t sampleRate);
  ~VolumeDetector() override;

  const char* getName() override;
  // Keeps the window and counters: the measurement runs on.
  void reset() override;
  // The samples per channel, or a negative core status.
  int32_t process(std::vector<Bus>& buses) override;

  const std::vector<TimedValue>& results() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
