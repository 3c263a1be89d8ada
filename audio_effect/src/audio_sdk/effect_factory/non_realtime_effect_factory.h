// The abstract factory of whole-signal effects, whose output length differs
// from their input length. The effect interface itself, NonRealtimeEffect,
// lives with the time scaler; include it where a created effect is used.
#pragma once

#include <cstdint>
#include <memory>

namespace ostrel {

class NonRealtimeEffect;

class NonRealtimeEffectFactory {
 public:
  virtual std::unique_ptr<NonRealtimeEffect> create(int32_t sample_rate, int32_t channels) = 0;
  virtual ~NonRealtimeEffectFactory() = default;
};

}  // namespace ostrel
