// "noise_suppression": removes stationary background noise from every channel
// of the first bus, in 10 ms frames whatever the host's block length. One
// suppression processor per channel; mono or stereo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class NoiseSuppression : public Effect {
 public:
  NoiseSuppression(int32_t sampleRate, int32_t channels);
  ~NoiseSuppression() override;

  const char* getName() override { return "noise_suppression"; }
  // Stores the value (any name; unknown names are logged by the base) and
  // hands all three stored values, with mode 3, to every band of every
  // channel. A value that is not finite is refused (logged) and changes
  // nothing.
  void setParameter(const std::string& name, float value) override;
  // sampleRate / 100 samples per channel.
  int64_t getBlockSize() override;
  // The frame adapter's delay: 0 while blocks are whole 10 ms frames.
  int64_t getLatency() override;
  // The suppression state runs on for the life of the effect.
  void reset() override {}
  // Answers 0 while too few processed samples are ready for the host block
  // (the block is then left as it was), else the samples per channel handed
  // back; -1 for no bus, or a first bus with more channels than the effect
  // was made for.
  int32_t process(std::vector<Bus>& buses) override;

  class Impl;

 private:
  Parameter quantile_{parameters_, "quantile", 0.2f, 0.15f, 0.25f};
  // The low band's gain floor in dB, used as an integer.
  Parameter noiseSuppress_{parameters_, "noise_suppress", -70.0f, -100.0f, 0.0f};
  // Carried to the bands; nothing reads it.
  Parameter sparsenessMeasure_{parameters_, "sparseness_measure", 1.1f, 0.71f, 1.1f};
  std::shared_ptr<Impl> impl_;
};

// The factory's builder: refuses (logged, empty result) more than two
// channels, which the fixed-frame adapter cannot carry, and rates below 100
// Hz, which have no 10 ms frame.
std::unique_ptr<Effect> createNoiseSuppression(int32_t sampleRate, int32_t channels);

}  // namespace ostrel
