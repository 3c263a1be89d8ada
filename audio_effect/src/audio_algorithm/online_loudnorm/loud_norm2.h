// "online_loudnorm2": brings each channel of a live stream to a target
// loudness in 10 ms frames, with a gain that moves by at most 0.18 dB per
// frame and a limiter at -1 dBFS. Mono or stereo; host blocks of any length
// are cut into frames by the fixed-frame adapter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class LoudNorm2 : public Effect {
 public:
  LoudNorm2(int32_t sampleRate, int32_t channels);
  ~LoudNorm2() override;

  const char* getName() override { return "online_loudnorm2"; }
  // A non-finite "target_lufs" is refused (logged) and changes nothing.
  void setParameter(const std::string& name, float value) override;
  // The frame adapter's delay: 0 while blocks are whole 10 ms frames.
  int64_t getLatency() override;
  void reset() override {}
  int32_t process(std::vector<Bus>& buses) override;

  class Impl;

 private:
  Parameter target_lufs_{parameters_, "target_lufs", -16.0f, -20.0f, -12.0f};
  std::shared_ptr<Impl> impl_;
};

// The factory's builder: refuses (logged, empty result) channel counts
// above two, which the per-channel frames of the fixed-frame adapter cannot
// carry.
std::unique_ptr<Effect> createLoudNorm2(int32_t sampleRate, int32_t channels);

}  // namespace ostrel
