// Produces the DDSP effect's per-sample pitch track and voicing: one pitch
// estimate per block, the estimate after the block's last sample, smoothed
// sample by sample while the voice stays pitched.
#pragma once

#include "common_util/span.h"
#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/instruments/ddsp_pitch_analysis_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

class IDDSPPitchDetector {
 public:
  IDDSPPitchDetector() = default;
  virtual ~IDDSPPitchDetector() = default;
  IDDSPPitchDetector(const IDDSPPitchDetector&) = delete;
  IDDSPPitchDetector& operator=(const IDDSPPitchDetector&) = delete;

  virtual void prepare(double sampleRate, int frameSize, int hopSize) = 0;
  virtual void setSmoothingTimeConstant(float ms) = 0;
  // pitch and voicing hold input.size() values each: a MIDI note number
  // (0 when unvoiced) and 1 or 0.
  virtual void process(kivocore::span<const float> input, kivocore::span<float> pitch,
                       kivocore::span<float> voicing) = 0;
  virtual void reset() = 0;
  virtual int getLatencySamples() = 0;
};

class DDSPPitchDetector final : public IDDSPPitchDetector {
 public:
  DDSPPitchDetector() = default;

  // Throws as DDSPPitchAnalysisState::prepare does.
  void prepare(double sampleRate, int frameSize, int hopSize) override;
  // A time constant that is negative or not a number smooths nothing.
  void setSmoothingTimeConstant(float ms) override;
  // A block in which the voice starts begins its track at the new estimate
  // (no glide from an old pitch); an unvoiced block leaves the smoother
  // where it was. Allocates nothing.
  void process(kivocore::span<const float> input, kivocore::span<float> pitch,
               kivocore::span<float> voicing) override;
  void reset() override;
  // The analysis frame: an estimate describes the frame that ends with it.
  int getLatencySamples() override { return frameSize; }

  const DDSPPitchAnalysisState& getAnalysisState() const { return analysis; }

 private:
  void updateCoefficient();

  DDSPPitchAnalysisState analysis;
  DSP::ExponentialSmoother smoother;
  double sampleRate = 0.0;
  float smoothingTimeConstantMs = 10.0f;
  bool wasVoiced = false;
  int frameSize = 0;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
