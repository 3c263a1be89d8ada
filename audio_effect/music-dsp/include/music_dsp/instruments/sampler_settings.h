// The records a sampler layer and its voices are built from: each sample
// with its base note and zone, the layer's ordered sample collection, and
// the pitch, filter, envelope and voice settings every voice starts from.
#pragma once

#include <cstdint>
#include <vector>

#include "music_dsp/core/fixed_capacity_vector.h"
#include "music_dsp/dsp/constant_tables.h"
#include "music_dsp/dsp/exponential_smoothed_value.h"
#include "music_dsp/instruments/sampler_clip.h"
#include "music_dsp/instruments/sampler_zone.h"
#include "music_dsp/instruments/voice.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Sampler {

using SmoothedValue = DSP::ExponentialSmoothedValue<float, 0>;
using DSP::SamplerEnvelopeSettings;

struct SamplerSampleSettings {
  SamplerClip clip;
  // The note at which the clip plays at its recorded pitch.
  std::int32_t baseMidiNote = 60;
  SamplerZone zone;
};

// The layer's samples in description order; shared by the layer and its
// voices and never changed once read.
class SampleCollection {
 public:
  SampleCollection() = default;
  explicit SampleCollection(std::vector<SamplerSampleSettings> samples_)
      : samples(std::move(samples_)) {
    for (const auto& sample : samples) zones.push_back(sample.zone);
  }

  void push_back(SamplerSampleSettings sample) {
    zones.push_back(sample.zone);
    samples.push_back(std::move(sample));
  }
  std::size_t size() const { return samples.size(); }
  bool empty() const { return samples.empty(); }
  const SamplerSampleSettings* begin() const { return samples.data(); }
  const SamplerSampleSettings* end() const { return samples.data() + samples.size(); }
  const SamplerSampleSettings& at(std::size_t i) const { return samples.at(i); }

  // The first sample whose zone holds the note and the velocity (0..1);
  // null when none does. Earlier samples win where zones overlap. The
  // zone array's search.
  const SamplerSampleSettings* findSample(int note, float velocity) const;
  const SamplerZoneArray& getZones() const { return zones; }

 private:
  std::vector<SamplerSampleSettings> samples;
  // Sample i's zone at i.
  SamplerZoneArray zones;
};

struct SamplerPitchSettings {
  std::int32_t octave = 0;
  std::int32_t semitones = 0;
  float finetune = 0.0f;  // semitones
  SmoothedValue gain{1.0f};
  // 0 left, 0.5 centre, 1 right.
  SmoothedValue pan{0.5f};
};

struct SamplerFilterSettings {
  bool bypass = true;
  SmoothedValue cutoff{20000.0f};
  // 1: the cutoff moves an octave per octave from middle C.
  SmoothedValue keyTracking{0.0f};
  SmoothedValue resonance{1.0f};
  // A state-variable filter type index; 0 low-pass.
  std::int32_t mode = 0;
};

// 0 / 600 / 1 / 0 / 50 ms, amount 0, no curvature: the filter and pitch
// envelopes' defaults.
SamplerEnvelopeSettings defaultSamplerModulationEnvelope();

struct SamplerVoiceSettings {
  std::int32_t note = 0;
  float velocity = 0.0f;  // normalised
  bool oneShot = false;
  SamplerPitchSettings pitch;
  SamplerFilterSettings filter;
  SamplerEnvelopeSettings ampEnvelope = DSP::defaultSamplerAmpEnvelope;
  SamplerEnvelopeSettings filterEnvelope = defaultSamplerModulationEnvelope();
  SamplerEnvelopeSettings pitchEnvelope = defaultSamplerModulationEnvelope();
  // Set only by the processor's master parameters.
  SamplerPitchSettings masterPitch;
};

struct SamplerLayerSettings {
  static constexpr std::size_t kMaxVoices = 32;
  Core::FixedCapacityVector<SamplerVoiceSettings*> voices{kMaxVoices};
  VoicingMode voicingMode = VoicingMode::Poly;
  std::int32_t polyphony = 6;
};

}  // namespace Sampler
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
