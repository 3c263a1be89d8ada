// The per-channel chain of the second-generation online loudness
// normalisation: for each channel, in 10 ms frames, a signal analyzer with
// its adaptive gain and then a limiter at -1 dBFS. Channels are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/online_loudnorm/new_signal_analyzer.h"
#include "audio_effect/src/dsplib/dynamics/c_limiter.h"
#include "common_util/span.h"

namespace ostrel {
namespace new_loudnorm {

class LoudnessNormalizer {
 public:
  // One analyzer and one limiter per channel.
  LoudnessNormalizer(int32_t channels, int32_t sampleRate);
  LoudnessNormalizer(const LoudnessNormalizer&) = delete;
  LoudnessNormalizer& operator=(const LoudnessNormalizer&) = delete;

  // Hands the target to every channel's analyzer; returns the channel count.
  int32_t setTarget(float lufs);
  // One 10 ms frame per channel, in place; 0, or -1 (logged, audio
  // untouched) when the frame length or the channel count is wrong.
  int32_t process(kivocore::span<float* const> channels, int32_t frames);

  const SignalAnalyzer& analyzer(int32_t channel) const { return *analyzers_[channel]; }

 private:
  std::vector<std::unique_ptr<CLimiter>> limiters_;
  std::vector<std::unique_ptr<SignalAnalyzer>> analyzers_;
  const int32_t channels_;
  const int32_t sample_rate_;
};

}  // namespace new_loudnorm
}  // namespace ostrel
