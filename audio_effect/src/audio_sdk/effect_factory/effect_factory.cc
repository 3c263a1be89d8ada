/*
 * Creates effects by name from a table of registrations. A request first has its sample rate and
 * channel count checked, then the table is searched, and the matching entry's own create function
 * builds the effect. Failures are logged and answered with a null pointer.
 */
#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"

#include <cstring>

#include "audio_effect/src/utils/print_log/print_log.h"

EffectFactory& EffectFactory::instance() {
  // Built on the first call and shared from then on; the language makes this initialization
  // thread-safe.
  static EffectFactory factory{kivocore::span<const EffectRegistration>(effectRegistry())};
  return factory;
}

// A span does not own its entries, so the table must outlive the factory.
EffectFactory::EffectFactory(kivocore::span<const EffectRegistration> table) : table_(table) {}

// Only values of zero or below are refused; 4000 Hz or 6 channels merely log a warning. The rate
// is checked first, so its code wins when both are bad.
int32_t EffectFactory::validateFormat(int32_t sample_rate, int32_t channels) {
  if (sample_rate <= 0) {
    log_printf(OSTREL_LOG_ERROR, "invalid sample rate: %d", sample_rate);
    return kBadSampleRate;
  }
  if (sample_rate < 8000) {
    log_printf(OSTREL_LOG_WARNING, "sample rate %d is too low, it may be wrong", sample_rate);
  }
  if (channels <= 0) {
    log_printf(OSTREL_LOG_ERROR, "invalid channels: %d, ", channels);
    return kBadChannels;
  }
  if (channels > 2) {
    log_printf(OSTREL_LOG_WARNING, "number channel is  %d, it may be wrong", channels);
  }
  return kFormatOk;
}

std::unique_ptr<ostrel::Effect> EffectFactory::create(const std::string& name, int32_t sample_rate,
                                                      int32_t channels) const {
  log_printf(OSTREL_LOG_INFO, "[ostrel_business_brovane_open] effect name is %s\n", name.c_str());
  if (validateFormat(sample_rate, channels) != kFormatOk) {
    log_printf(OSTREL_LOG_ERROR, "invalid sample rate or number channel, nullptr will be returned");
    return nullptr;
  }
  // The first entry with an equal name is used.
  for (const EffectRegistration& entry : table_) {
    if (name == entry.name) return entry.create(sample_rate, channels);
  }
  log_printf(OSTREL_LOG_ERROR, "%s has no matching effect factory", name.c_str());
  return nullptr;
}

std::unique_ptr<ostrel::Effect> EffectFactory::createWithParameters(
    const std::string& name, int32_t sample_rate, int32_t channels,
    const std::vector<ostrel::Parameter>& parameters) const {
  std::unique_ptr<ostrel::Effect> effect = create(name, sample_rate, channels);
  if (!effect) return nullptr;
  // Applied in the given order, so a repeated name is set again with its later value.
  for (const ostrel::Parameter& parameter : parameters) {
    effect->setParameter(parameter.getName(), parameter.getValue());
  }
  return effect;
}
