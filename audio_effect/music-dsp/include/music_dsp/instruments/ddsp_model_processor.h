// Turns one frame's voicing, pitch and level into that frame's synthesis
// inputs: scales pitch and level into the decoder's input range, runs the
// decoder once and conditions its output into a fundamental, an amplitude, a
// harmonic distribution and noise-filter magnitudes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "music_dsp/instruments/ddsp_effect_config.h"
#include "music_dsp/instruments/ddsp_synth_params.h"
#include "music_dsp/instruments/i_ddsp_decoder.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

class IDDSPModelProcessor {
 public:
  IDDSPModelProcessor() = default;
  virtual ~IDDSPModelProcessor() = default;
  IDDSPModelProcessor(const IDDSPModelProcessor&) = delete;
  IDDSPModelProcessor& operator=(const IDDSPModelProcessor&) = delete;

  virtual void prepare(double sampleRate) = 0;
  virtual void reset() = 0;
  // pitch: MIDI note number; levelDb: the level given to the model. The
  // record's vectors hold the harmonic and noise counts of the config.
  virtual void process(bool voiced, float pitch, float levelDb, DDSPSynthParams& out) = 0;
  virtual std::string getDecoderState() = 0;
};

class DDSPModelProcessor final : public IDDSPModelProcessor {
 public:
  // Throws std::invalid_argument when the decoder's output is not one
  // amplitude plus the config's harmonics and noise magnitudes, or when the
  // config leaves no usable model rate or counts.
  DDSPModelProcessor(std::unique_ptr<IDDSPDecoder> decoder, const DDSPEffectConfig& config);

  // The host rate, against which noise bins above hearing are cut.
  void prepare(double sampleRate) override;
  // Clears the decoder's recurrent state.
  void reset() override;
  // Allocates nothing. Harmonics above min(model rate / 2, 20 kHz) and
  // noise bins at or above min(host rate / 2, 20 kHz) are zeroed; an
  // unvoiced frame, or a fundamental with no harmonic below that limit, has
  // an all-zero distribution. A pitch or level that is not a number enters
  // the decoder as the bottom of its range.
  void process(bool voiced, float pitch, float levelDb, DDSPSynthParams& out) override;
  std::string getDecoderState() override;

  // 2 sigma(x)^ln(10) + 1e-6 in single precision: above 0, at most 2.
  static float scaledSigmoid(float x);

 private:
  void keepHarmonicsBelowLimit(bool voiced, float f0, DDSPSynthParams& out) const;
  void cutInaudibleNoise(DDSPSynthParams& out) const;

  const DDSPEffectConfig config;
  const double modelSampleRate;
  const std::unique_ptr<IDDSPDecoder> decoder;
  std::vector<float> decoderOutput;
  double hostSampleRate = 0.0;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
