/*
 * Gives each channel its own analyzer and limiter and runs them in turn on one 10 ms frame.
 * Nothing is shared between channels except the target.
 */
#include "audio_effect/src/audio_algorithm/online_loudnorm/loudness_normalizer.h"

#include <algorithm>
#include <cmath>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace new_loudnorm {

LoudnessNormalizer::LoudnessNormalizer(int32_t channels, int32_t sampleRate)
    : channels_(std::max(channels, 0)), sample_rate_(sampleRate) {
  for (int32_t i = 0; i < channels_; ++i) {
    limiters_.push_back(std::make_unique<CLimiter>());
    analyzers_.push_back(std::make_unique<SignalAnalyzer>(sampleRate));
    limiters_[i]->SetPreGaindB(0.0f);
    limiters_[i]->SetGate(std::pow(10.0f, -0.05f));  // -1 dBFS
    limiters_[i]->SetChannels(1);
  }
}

int32_t LoudnessNormalizer::setTarget(float lufs) {
  for (auto& analyzer : analyzers_) analyzer->setParameter("target_lufs", &lufs);
  return channels_;
}

int32_t LoudnessNormalizer::process(kivocore::span<float* const> channels, int32_t frames) {
  // 48000 Hz needs 480 frames. The test for 0 matters at rates under 100 Hz, where the division
  // also gives 0.
  if (frames != sample_rate_ / 100 || static_cast<int32_t>(channels.size()) != channels_ ||
      frames <= 0) {
    log_printf(OSTREL_LOG_ERROR,
               "process error! num_samples_per_channel not 10ms or channels mismatch");
    return -1;
  }
  const size_t n = static_cast<size_t>(frames);
  for (int32_t i = 0; i < channels_; ++i) {
    kivocore::span<float> x(channels[i], n);
    // The order matters: the gain uses the features just measured, and the limiter must catch the
    // peaks it raises.
    analyzers_[i]->analyze(x);
    analyzers_[i]->applyGain(x);
    limiters_[i]->Process(x, x);
  }
  return 0;
}

}  // namespace new_loudnorm
}  // namespace ostrel
