// The effects that can be created by name. Adding an effect is one line:
// include its header and add {name, builder}, where name is exactly what the
// effect's getName answers and the builder matches its constructor:
//   {"aec", createWithSampleRate<ostrel::AEC>},
//   {"agc", createWithSampleRateAndChannels<ostrel::AGC>},
// Names are matched exactly and in table order.
#include "audio_effect/src/audio_sdk/effect_factory/effect_registration.h"

#include "audio_effect/src/audio_algorithm/aec/aec.h"
#include "audio_effect/src/audio_algorithm/agc/agc.h"
#include "audio_effect/src/audio_algorithm/audio_ns/noise_suppression.h"
#include "audio_effect/src/audio_algorithm/limiter/limiter_x.h"
#include "audio_effect/src/audio_algorithm/loudness_processor/loudness_processor.h"
#include "audio_effect/src/audio_algorithm/online_loudnorm/loud_norm.h"
#include "audio_effect/src/audio_algorithm/online_loudnorm/loud_norm2.h"

const std::vector<EffectRegistration>& effectRegistry() {
  static const std::vector<EffectRegistration> table = {
      // name, builder
      {"aec", ostrel::createAec},
      {"aec_mic_selection", ostrel::createAecMicSelection},
      {"agc", ostrel::createAGC},
      {"online_loudnorm", ostrel::createLoudNorm},
      {"online_loudnorm2", ostrel::createLoudNorm2},
      {"noise_suppression", ostrel::createNoiseSuppression},
      {"limiter", createWithSampleRateAndChannels<ostrel::LimiterX>},
      {"loudness", createWithSampleRateAndChannels<ostrel::LoudnessProcessor>},
  };
  return table;
}
