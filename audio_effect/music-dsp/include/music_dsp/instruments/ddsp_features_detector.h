// Produces, for every input sample, the features the DDSP decoder is driven
// by: whether the voice is pitched, its pitch as a MIDI note number and its
// level as a linear amplitude, the level delayed to line up with the pitch.
#pragma once

#include <memory>
#include <vector>

#include "common_util/span.h"
#include "music_dsp/dsp/audio_delay_line.h"
#include "music_dsp/instruments/ddsp_amplitude_detector.h"
#include "music_dsp/instruments/ddsp_effect_config.h"
#include "music_dsp/instruments/ddsp_pitch_detector.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

// One block: the input and three outputs of as many samples.
struct DDSPFeaturesProcessData {
  kivocore::span<const float> input;
  kivocore::span<float> voicing;  // 1 voiced, 0 not
  kivocore::span<float> pitch;    // MIDI note number, 0 when unvoiced
  kivocore::span<float> level;    // linear amplitude
};

class IDDSPFeaturesDetector {
 public:
  IDDSPFeaturesDetector() = default;
  virtual ~IDDSPFeaturesDetector() = default;
  IDDSPFeaturesDetector(const IDDSPFeaturesDetector&) = delete;
  IDDSPFeaturesDetector& operator=(const IDDSPFeaturesDetector&) = delete;

  virtual void prepare(double sampleRate, int maxBlockSize) = 0;
  virtual void reset() = 0;
  virtual void process(DDSPFeaturesProcessData& data) = 0;
  virtual int getLatencySamples() = 0;
};

class DDSPFeaturesDetector final : public IDDSPFeaturesDetector {
 public:
  // Gives the detectors their time constants. Throws std::invalid_argument
  // for a missing detector, or a pitch frame or hop that cannot be analysed
  // (a hop longer than the frame among them).
  DDSPFeaturesDetector(std::unique_ptr<IDDSPPitchDetector> pitchDetector,
                       std::unique_ptr<IDDSPAmplitudeDetector> amplitudeDetector,
                       const DDSPEffectConfig& config);

  // Allocates.
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  // Blocks of at most the prepared size; the outputs must hold as many
  // samples as the input. Allocates nothing.
  void process(DDSPFeaturesProcessData& data) override;
  int getLatencySamples() override { return pitchDetector->getLatencySamples(); }

 private:
  const std::unique_ptr<IDDSPPitchDetector> pitchDetector;
  const std::unique_ptr<IDDSPAmplitudeDetector> amplitudeDetector;
  const DDSPEffectConfig config;
  std::vector<float> levelBuffer;
  DSP::AudioDelayLine levelDelay;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
