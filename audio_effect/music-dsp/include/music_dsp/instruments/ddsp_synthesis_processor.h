// Renders one DDSP frame of audio from the frame's synthesis inputs: the
// harmonic part from per-sample smoothed fundamental, amplitude and
// distribution, the filtered-noise part from the noise magnitudes, each
// through its smoothed mix gain, the harmonic part delayed to line up with
// the noise part.
#pragma once

#include <memory>
#include <vector>

#include "common_util/span.h"
#include "music_dsp/dsp/audio_delay_line.h"
#include "music_dsp/dsp/exponential_smoothed_value.h"
#include "music_dsp/instruments/ddsp_effect_config.h"
#include "music_dsp/instruments/ddsp_filtered_noise_synth.h"
#include "music_dsp/instruments/ddsp_harmonic_synth.h"
#include "music_dsp/instruments/ddsp_harmonic_synth_inputs_smoother.h"
#include "music_dsp/instruments/ddsp_synth_params.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

class IDDSPSynthesisProcessor {
 public:
  IDDSPSynthesisProcessor() = default;
  virtual ~IDDSPSynthesisProcessor() = default;
  IDDSPSynthesisProcessor(const IDDSPSynthesisProcessor&) = delete;
  IDDSPSynthesisProcessor& operator=(const IDDSPSynthesisProcessor&) = delete;

  virtual void prepare(double sampleRate, int frameLength) = 0;
  virtual void reset() = 0;
  virtual int getLatencySamples() = 0;
  virtual void setHarmonicMixLevel(float gain) = 0;
  virtual void setNoiseMixLevel(float gain) = 0;
  // Fills one frame; answers the samples written (the frame length).
  virtual int process(bool voiced, float f0Hz, const DDSPSynthParams& params,
                      kivocore::span<float> output) = 0;
};

class DDSPSynthesisProcessor final : public IDDSPSynthesisProcessor {
 public:
  // Throws std::invalid_argument for a missing part, or a configuration
  // whose noise filter could not be built (a model frame size outside
  // 1 .. 4096, fewer than 2 or more than 4097 noise magnitudes, a negative
  // harmonic count).
  DDSPSynthesisProcessor(std::unique_ptr<IDDSPHarmonicSynthInputsSmoother> inputsSmoother,
                         std::unique_ptr<IDDSPHarmonicSynth> harmonicSynth,
                         std::unique_ptr<IDDSPFilteredNoiseSynth> noiseSynth,
                         const DDSPEffectConfig& config);

  // Allocates. Throws std::invalid_argument for a frame length below 1.
  void prepare(double sampleRate, int frameLength) override;
  // The smoothers, synths and delay start afresh; the mix gains jump to
  // their targets.
  void reset() override;
  // The noise part's: the harmonic part is delayed by as much.
  int getLatencySamples() override { return noiseSynth->getLatencySamples(); }
  // The gains glide to a new level with the configured time constant.
  void setHarmonicMixLevel(float gain) override { harmonicGain.setTargetValue(gain); }
  void setNoiseMixLevel(float gain) override { noiseGain.setTargetValue(gain); }
  // Writes min(output size, frame length) samples. Allocates nothing.
  int process(bool voiced, float f0Hz, const DDSPSynthParams& params,
              kivocore::span<float> output) override;

 private:
  std::vector<float> f0PerSample;
  std::vector<float> amplitudePerSample;
  std::vector<float> distributionPerSample;  // frame length rows of H values
  std::vector<float> harmonicOutput;
  std::vector<float> delayedHarmonicOutput;
  std::vector<float> noiseOutput;
  int frameLength = 0;
  double sampleRate = 0.0;
  DSP::ExponentialSmoothedValue<float, 0> harmonicGain{1.0f};
  DSP::ExponentialSmoothedValue<float, 0> noiseGain{1.0f};
  DSP::AudioDelayLine harmonicDelay;
  const std::unique_ptr<IDDSPHarmonicSynthInputsSmoother> inputsSmoother;
  const std::unique_ptr<IDDSPHarmonicSynth> harmonicSynth;
  const std::unique_ptr<IDDSPFilteredNoiseSynth> noiseSynth;
  const DDSPEffectConfig config;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
