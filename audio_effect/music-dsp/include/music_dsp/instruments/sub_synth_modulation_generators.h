// Produces the SubSynth's two LFO signals, one value per sample of a render
// call, free-running or locked to the host tempo and beat position.
#pragma once

#include <cstdint>

#include "music_dsp/dsp/lfo.h"
#include "music_dsp/instruments/sub_synth_settings.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace SubSynth {

class ISubSynthModulationGenerators {
 public:
  virtual ~ISubSynthModulationGenerators() = default;
  virtual void setSampleRate(double sampleRate) = 0;
  // Both LFOs one sample on.
  virtual void advance() = 0;
  // Fills the first numSamples entries of both LFO sequences; returns
  // numSamples.
  virtual std::int32_t process(SubSynthModulationValues& values, std::int32_t numSamples,
                               double tempo, double beatPosition) = 0;
  virtual void reset() = 0;
  // 0 for an index other than 0 and 1.
  virtual float getLFOValue(std::int32_t index) const = 0;
  // The LFO fields only; the routing amounts belong to the synth.
  virtual void setSettings(const SubSynthModulationSettings& settings) = 0;
  // Throws std::invalid_argument for an index other than 0 and 1.
  virtual const DSP::LFO& getLFO(std::int32_t index) const = 0;
};

class SubSynthModulationGenerators : public ISubSynthModulationGenerators {
 public:
  SubSynthModulationGenerators(const DSP::LFO& lfo1, const DSP::LFO& lfo2) : lfos{lfo1, lfo2} {}

  void setSampleRate(double sampleRate) override;
  void advance() override;
  std::int32_t process(SubSynthModulationValues& values, std::int32_t numSamples, double tempo,
                       double beatPosition) override;
  void reset() override;
  float getLFOValue(std::int32_t index) const override;
  void setSettings(const SubSynthModulationSettings& settings) override;
  const DSP::LFO& getLFO(std::int32_t index) const override;

 private:
  DSP::LFO lfos[kNumLFOs];
};

}  // namespace SubSynth
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
