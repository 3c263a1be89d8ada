// The "limiter" effect: scales the main bus so that its smoothed peak level
// stays at the "RMSMax" ceiling, applying at most the "gain" factor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class LimiterX : public Effect {
 public:
  LimiterX(int32_t sample_rate, int32_t channels);
  ~LimiterX() override;

  const char* getName() override { return "limiter"; }
  // Stores the value as the base does, then recomputes the detector and
  // restarts its envelope, whatever the name.
  void setParameter(const std::string& name, float value) override;
  // The envelope carries on: nothing to reset.
  void reset() override {}
  // Limits the first bus in place and answers its samples per channel; -1
  // when there is no bus with audio or it has more than 32 channels.
  int32_t process(std::vector<Bus>& buses) override;

  class Impl;

 private:
  Parameter gain_{parameters_, "gain", 1.0f, 0.0f, 1.0f};
  Parameter rms_max_{parameters_, "RMSMax", 0.0f, 0.0f, 1.0f};
  Parameter attack_time_{parameters_, "attack_time", 0.0401642f, 0.0f, 1.0f};
  Parameter release_time_{parameters_, "release_time", 0.743039f, 0.0f, 1.0f};
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
