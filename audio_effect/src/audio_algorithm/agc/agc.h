// The "agc" effect: levels a voice signal with the legacy automatic gain
// control in its adaptive-digital mode, one gain control per channel, on
// 10 ms frames cut from host blocks of any length.
//
// Registered parameters: "target_level" (dB below full scale the output aims
// at; the gain control takes 0..31 and keeps its previous setting for other
// values), "gain_db" (largest digital gain) and "enable_limiter" (on above
// 0.1). Two further names are accepted by setParameter without being stored
// as parameters: "input_mic_level" (the analog level told to the gain
// control) and "adaptive_mode" (non-zero adds the virtual-microphone step).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class AGC : public Effect {
 public:
  AGC(int32_t sample_rate, int32_t channels);
  ~AGC() override;

  const char* getName() override { return "agc"; }
  void setParameter(const std::string& name, float value) override;
  // The gain state lives as long as the effect.
  // The frame adapter's delay: 0 while blocks are whole 10 ms frames.
  int64_t getLatency() override;
  void reset() override {}
  // All buses in place; bus 0 is levelled, the others pass through delayed
  // alike. Answers the samples per channel written back (0 while the first
  // frame is still filling), or -1 with the buses untouched when bus 0 has
  // more channels than the effect was created with or a bus more than two.
  int32_t process(std::vector<Bus>& buses) override;

 private:
  class Impl;

  Parameter target_level_{parameters_, "target_level", 3.0f, 0.0f, 100.0f};
  Parameter gain_db_{parameters_, "gain_db", 9.0f, 0.0f, 100.0f};
  Parameter enable_limiter_{parameters_, "enable_limiter", 1.0f, 0.0f, 1.0f};
  std::shared_ptr<Impl> impl_;
};

// The registry's builder: null (logged) for a format the gain control can
// never process, more than two channels (the frame adapter carries one or
// two) or a rate below 100 Hz (no sample in a 10 ms frame).
std::unique_ptr<Effect> createAGC(int32_t sampleRate, int32_t channels);

}  // namespace ostrel
