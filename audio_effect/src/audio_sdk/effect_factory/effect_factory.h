// Builds realtime effects by their registry name for a sample rate and a
// channel count, after checking the format. One process-wide instance serves
// every caller; it keeps no mutable state, so calls may run concurrently.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/effect_factory/effect_registration.h"
#include "audio_effect/src/include/framework/effect.h"
#include "audio_effect/src/include/framework/parameter.h"
#include "common_util/span.h"

class EffectFactory {
 public:
  // Format checks of validateFormat.
  static constexpr int32_t kFormatOk = 0;
  static constexpr int32_t kBadSampleRate = -10;
  static constexpr int32_t kBadChannels = -20;

  // The factory over the table of effect_registry.cc, made on first use.
  static EffectFactory& instance();

  // A factory over another table; the table must outlive the factory.
  explicit EffectFactory(kivocore::span<const EffectRegistration> table);
  EffectFactory(const EffectFactory&) = delete;
  EffectFactory& operator=(const EffectFactory&) = delete;

  // The effect of that name, or empty when the format is refused or no
  // table entry matches (each logged).
  std::unique_ptr<ostrel::Effect> create(const std::string& name, int32_t sample_rate,
                                         int32_t channels) const;
  // create, then setParameter with each element's name and value in order.
  std::unique_ptr<ostrel::Effect> createWithParameters(
      const std::string& name, int32_t sample_rate, int32_t channels,
      const std::vector<ostrel::Parameter>& parameters) const;

  // kFormatOk, kBadSampleRate or kBadChannels; unusual but usable formats
  // (below 8000 Hz, more than 2 channels) only log a warning.
  static int32_t validateFormat(int32_t sample_rate, int32_t channels);

 private:
  const kivocore::span<const EffectRegistration> table_;
};
