// Runs a DDSP effect at a fixed internal sample rate inside a host running
// at another: the host's signal is low-passed and resampled to the internal
// rate, processed, and resampled back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "music_dsp/dsp/interpolating_resampler.h"
#include "music_dsp/dsp/state_variable_filter.h"
#include "music_dsp/instruments/i_ddsp_effect.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

class DownsampledDDSPEffect final : public IDDSPEffect {
 public:
  // Host samples resampled per step: keeps both resamplers' rings (8192
  // samples) from being overrun by one block, whatever the rates.
  static constexpr int kMaxResampledSamples = 4096;

  // Throws std::invalid_argument for a missing effect or an internal rate
  // that is not positive and finite.
  DownsampledDDSPEffect(std::unique_ptr<IDDSPEffect> inner, float internalSampleRate);

  // Prepares the inner effect at the internal rate for the internal block
  // size (what one step at most feeds it). Allocates; the inner effect's
  // refusals pass, and the effect then renders silence until a prepare
  // succeeds.
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  // The inner effect's latency, counted in samples of the internal rate,
  // plus the resamplers': the sum mixes the two rates, so it is exact only
  // when they are equal.
  int getLatencySamples() override;
  // Blocks above kMaxResampledSamples / max(1, internal / host rate) host
  // samples are resampled in steps. Allocates nothing.
  void process(const float* input, int numSamples, float* output) override;
  void setTranspose(float semitones) override { inner->setTranspose(semitones); }
  void setDrive(float decibels) override { inner->setDrive(decibels); }
  void setHarmonicMixLevel(float gain) override { inner->setHarmonicMixLevel(gain); }
  void setNoiseMixLevel(float gain) override { inner->setNoiseMixLevel(gain); }
  void getDisplayData(DDSPDisplayData& out) override { inner->getDisplayData(out); }
  // The inner effect's settings with "use_resampled_ddsp_effect" true and
  // "resampled_internal_sample_rate".
  std::string getState() override;

  int getInternalBlockSize() const { return static_cast<int>(innerInput.size()); }
  int getResamplingLatency() const { return resamplingLatency; }

 private:
  void processStep(const float* input, int n, float* output);

  const std::unique_ptr<IDDSPEffect> inner;
  const double internalSampleRate;
  double hostSampleRate = 0.0;
  const std::unique_ptr<DSP::StateVariableFilter> antiAliasFilter;
  const std::unique_ptr<DSP::InterpolatingResampler> downsampler;
  const std::unique_ptr<DSP::InterpolatingResampler> upsampler;
  int resamplingLatency = 0;
  std::vector<float> filteredInput;
  std::vector<float> innerInput;
  std::vector<float> innerOutput;
  int maxStep = 0;           // host samples per step; 0 until prepared
  bool filterInUse = false;  // only when the internal rate is the lower
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
