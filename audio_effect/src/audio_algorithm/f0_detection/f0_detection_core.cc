/*
 * Turns a stream of samples into (time, Hz) pairs by feeding an F0Tracker and converting its note
 * numbers. The free functions check the slot and bring the input to one float span, which
 * F0DetectionCore::process hands to the tracker. A slot starts null, is filled by create and
 * emptied by destroy; in between, the core carries partly filled frames from one call to the next.
 */
#include "audio_effect/src/audio_algorithm/f0_detection/f0_detection_core.h"

#include <cmath>
#include <stdexcept>

#include "music_dsp/instruments/pitch/pitch_functions.h"

namespace Pitch = Quillmar::MusicDSP::Pitch;

namespace {

constexpr float kHopMilliseconds = 20.0f;
// Blocks up to this many samples convert without allocating.
constexpr size_t kConversionRoom = 8192;

// The tracker's plan refuses a rate it does not take before anything else
// is built.
F0DetectionConfig configAt(int32_t sampleRate) {
  const F0Tracker::Plan plan = F0Tracker::planFor(sampleRate);
  F0DetectionConfig config;
  initF0DetectionConfig(config);
  config.sampleRate = sampleRate;
  config.hopSize = static_cast<uint64_t>(
      std::round(static_cast<float>(sampleRate) * kHopMilliseconds / 1000.0f));
  // Counted in input samples: at 44100 Hz the analysed frame is 1105 samples at 22050 Hz, so this
  // is 2 x 1105 + 1 = 2211.
  config.frameSize = plan.inputFrame;
  config.fallbackMode = 0;
  return config;
}

}  // namespace

F0DetectionCore::F0DetectionCore(int32_t sampleRate, float f0Min, float f0Max)
    : config_(configAt(sampleRate)), f0Min_(f0Min), f0Max_(f0Max) {
  // Built in the body because tracker_ is declared before config_: in the initializer list it
  // would read config_ before it is set.
  tracker_ = std::make_unique<F0Tracker>(config_);
  converted_.reserve(kConversionRoom);
}

int16_t F0DetectionCore::process(kivocore::span<const float> samples,
                                 std::vector<TimedValue>* out) {
  out->clear();
  if (samples.empty()) return 2;
  tracker_->push(samples, out);
  if (toHertz_) {
    for (TimedValue& pair : *out) {
      // -1 marks a frame without a pitch and must pass unchanged; converted as a note number it
      // would look like a very low frequency.
      if (pair.second != -1.0f) pair.second = Pitch::midiNoteToFrequency(pair.second);
    }
  }
  return out->empty() ? 2 : 0;
}

void F0DetectionCore::reset() { tracker_ = std::make_unique<F0Tracker>(config_); }

int16_t f0_detection_create(F0DetectionCore** handle, int32_t sampleRate, float f0Min,
                            float f0Max) {
  // An occupied slot is refused, since overwriting the pointer would leak its core.
  if (handle == nullptr || *handle != nullptr) return -1;
  try {
    *handle = new F0DetectionCore(sampleRate, f0Min, f0Max);
  } catch (const std::logic_error&) {
    return -1;  // a rate the tracker does not take
  }
  return 0;
}

int16_t f0_detection_process(F0DetectionCore** handle, kivocore::span<const float> samples,
                             std::vector<TimedValue>* out) {
  if (handle == nullptr || *handle == nullptr || out == nullptr) return -1;
  return (*handle)->process(samples, out);
}

int16_t f0_detection_process(F0DetectionCore** handle, kivocore::span<const int16_t> samples,
                             std::vector<TimedValue>* out) {
  if (handle == nullptr || *handle == nullptr || out == nullptr) return -1;
  std::vector<float>& converted = (*handle)->conversionBuffer();
  // The buffer never shrinks, so it can be longer than this block; the span below takes
  // samples.size() to keep older samples out.
  if (converted.size() < samples.size()) converted.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) converted[i] = Pitch::int16ToFloat(samples[i]);
  return (*handle)->process(kivocore::span<const float>(converted.data(), samples.size()), out);
}

int16_t f0_detection_process(F0DetectionCore** handle, const float* const* channels, size_t count,
                             std::vector<TimedValue>* out) {
  // A null channel 0 with a count of 0 passes as empty input and yields 2.
  if (channels == nullptr || (channels[0] == nullptr && count > 0)) return -1;
  return f0_detection_process(handle, kivocore::span<const float>(channels[0], count), out);
}

int16_t f0_detection_reset(F0DetectionCore** handle) {
  if (handle == nullptr || *handle == nullptr) return -1;
  (*handle)->reset();
  return 0;
}

int16_t f0_detection_destroy(F0DetectionCore** handle) {
  if (handle == nullptr || *handle == nullptr) return -1;
  delete *handle;
  *handle = nullptr;
  return 0;
}

int16_t f0_detection_get_range(F0DetectionCore** handle, float* f0Min, float* f0Max) {
  if (handle == nullptr || *handle == nullptr) return -1;
  if (f0Min != nullptr) *f0Min = (*handle)->f0Min();
  if (f0Max != nullptr) *f0Max = (*handle)->f0Max();
  return 0;
}
