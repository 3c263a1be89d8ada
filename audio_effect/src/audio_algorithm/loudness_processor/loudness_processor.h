// The "loudness" effect: applies a gain in dB and keeps the result from
// clipping in the way its clip mode selects: 0 a sine contrast curve, 1 by
// lowering the gain, 2 a soft clipper, 3 the limiter followed by the soft
// clipper, 4 a hard clamp to full scale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class LoudnessProcessor : public Effect {
 public:
  LoudnessProcessor(int32_t sample_rate, int32_t channels);
  ~LoudnessProcessor() override;

  const char* getName() override { return "loudness"; }
  // Stores the value as the base does, then reconfigures, whatever the name;
  // in mode 3 that builds a fresh limiter.
  void setParameter(const std::string& name, float value) override;
  void reset() override {}
  // Processes the first bus in place and answers its samples per channel; -1
  // when there is no bus with audio.
  int32_t process(std::vector<Bus>& buses) override;

  class Impl;

 private:
  Parameter clip_mode_{parameters_, "clip_mode", 0.0f, 0.0f, 4.0f};
  Parameter adjust_gain_{parameters_, "adjust_gain", 0.0f, 0.0f, 1.0f};
  Parameter contrast_{parameters_, "contrast", 0.0f, 0.0f, 0.1f};
  Parameter peak_{parameters_, "peak", 1.0f, 0.0f, 1.0f};
  Parameter rms_max_{parameters_, "RMSMax", -5.0f, -20.0f, 10.0f};
  Parameter attack_time_{parameters_, "attack_time", 0.0401642f, 0.0f, 1.0f};
  Parameter release_time_{parameters_, "release_time", 0.743039f, 0.0f, 1.0f};
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
