#include "music_dsp/instruments/ddsp_effect_config.h"

#include <nlohmann/json.hpp>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/instruments/ddsp_settings.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

// One row per field, in the order the keys are read, so a document missing
// several keys is reported for the first of them. Each row points at its
// member as a float or as an int.
struct Field {
  const char* key;
  float DDSPEffectConfig::*asFloat;
  std::int32_t DDSPEffectConfig::*asInt;
};

#define KIVO_DDSP_FLOAT(name) \
  { #name, &DDSPEffectConfig::name, nullptr }
#define KIVO_DDSP_INT(name) \
  { #name, nullptr, &DDSPEffectConfig::name }
const Field kFields[] = {
    KIVO_DDSP_FLOAT(model_input_amp_compensation_db),
    KIVO_DDSP_FLOAT(model_training_frames_per_second),
    KIVO_DDSP_INT(model_training_frame_size),
    KIVO_DDSP_INT(model_num_harmonics),
    KIVO_DDSP_INT(model_num_noise_mags),
    KIVO_DDSP_FLOAT(model_noise_mags_bias),
    KIVO_DDSP_FLOAT(amp_detector_envelope_time_constant_ms),
    KIVO_DDSP_INT(pitch_detector_frame_size),
    KIVO_DDSP_INT(pitch_detector_hop_size),
    KIVO_DDSP_FLOAT(pitch_detector_smoothing_time_constant_ms),
    KIVO_DDSP_FLOAT(harmonic_synth_inputs_smoothing_time_constant_ms),
    KIVO_DDSP_FLOAT(synths_output_gains_smoothing_time_constant_ms),
};
#undef KIVO_DDSP_FLOAT
#undef KIVO_DDSP_INT

}  // namespace

DDSPEffectConfig readDDSPEffectConfig(const std::string& text) {
  const nlohmann::json json = parseJsonText(text);
  DDSPEffectConfig config{};
  for (const Field& field : kFields) {
    if (field.asFloat != nullptr) {
      config.*field.asFloat = DDSPSettings::requireFloat(json, field.key);
    } else {
      config.*field.asInt = DDSPSettings::requireInt(json, field.key);
    }
  }
  return config;
}

std::string writeDDSPEffectConfig(const DDSPEffectConfig& config) {
  nlohmann::json json = nlohmann::json::object();
  for (const Field& field : kFields) {
    if (field.asFloat != nullptr) {
      json[field.key] = static_cast<double>(config.*field.asFloat);
    } else {
      json[field.key] = config.*field.asInt;
    }
  }
  return dumpJson(json);
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
