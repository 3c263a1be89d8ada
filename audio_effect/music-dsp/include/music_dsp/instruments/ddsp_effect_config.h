// The configuration every component of the DDSP effect chain keeps a copy of:
// the decoder's frame rate and output layout, and the time constants and
// frame sizes of the detectors and synthesizers. Read from and written to
// its JSON form, twelve required keys named after the fields.
#pragma once

#include <cstdint>
#include <string>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

struct DDSPEffectConfig {
  // Added to the measured input level before it reaches the decoder.
  float model_input_amp_compensation_db;
  // The decoder runs once every sample rate / this many samples.
  float model_training_frames_per_second;
  // Samples per decoder frame at the decoder's own rate.
  std::int32_t model_training_frame_size;
  std::int32_t model_num_harmonics;
  std::int32_t model_num_noise_mags;
  // Added to each raw noise magnitude before its scaling.
  float model_noise_mags_bias;
  float amp_detector_envelope_time_constant_ms;
  std::int32_t pitch_detector_frame_size;
  std::int32_t pitch_detector_hop_size;
  float pitch_detector_smoothing_time_constant_ms;
  float harmonic_synth_inputs_smoothing_time_constant_ms;
  float synths_output_gains_smoothing_time_constant_ms;
};

// Parses the text (strict JSON, no comments; the JSON library's errors pass
// through) and reads the twelve keys in field order; the first missing or
// unreadable one throws std::invalid_argument quoting the configuration.
DDSPEffectConfig readDDSPEffectConfig(const std::string& text);
// Compact JSON of the twelve keys; floats are widened to double, so each
// reads back as the same float.
std::string writeDDSPEffectConfig(const DDSPEffectConfig& config);

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
