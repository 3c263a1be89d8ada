// "online_loudnorm": brings a live multichannel stream to a target loudness
// with one gain for all channels. It meters the input in 100 ms blocks,
// decides after three seconds and then steers the gain from the short-term
// and integrated loudness; when the host supplies the source's loudness and
// peak it applies one fixed gain instead. A limiter at -1 dBFS ends the
// chain. Mono and stereo are processed; other channel counts pass through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class LoudNorm : public Effect {
 public:
  LoudNorm(int32_t sampleRate, int32_t channels);
  ~LoudNorm() override;

  const char* getName() override { return "online_loudnorm"; }
  // Non-finite values, and a negative "source_peak", are refused (logged)
  // and change nothing.
  void setParameter(const std::string& name, float value) override;
  void reset() override {}
  int32_t process(std::vector<Bus>& buses) override;

  class Impl;

 private:
  Parameter target_lufs_{parameters_, "target_lufs", -16.0f, -20.0f, -12.0f};
  Parameter source_lufs_{parameters_, "source_lufs", 0.0f, -70.0f, 0.0f};
  Parameter source_peak_{parameters_, "source_peak", 99.0f, 0.0f, 1.0f};
  Parameter source_lra_{parameters_, "source_lra", 10.0f, 0.0f, 30.0f};
  Parameter source_threshold_{parameters_, "source_threshold", -50.0f, -70.0f, 0.0f};
  Parameter noise_threshold_{parameters_, "noise_threshold", -50.0f, -70.0f, -30.0f};
  std::shared_ptr<Impl> impl_;
};

// The registry's builder: null (logged) for channel counts other than 1 and
// 2, which the normaliser would leave untouched.
std::unique_ptr<Effect> createLoudNorm(int32_t sampleRate, int32_t channels);

}  // namespace ostrel
