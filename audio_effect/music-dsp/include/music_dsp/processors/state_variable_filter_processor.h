// Produces one or two channels through a multi-mode state-variable filter
// ("Filter"): mode, cutoff, resonance, gain and morph as parameters, the
// continuous ones smoothed per sample over 20 ms, the mode switching at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/dsp/state_variable_filter.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class StateVariableFilterProcessor : public IProcessor {
 public:
  static constexpr std::int32_t kFilterMode = 0;
  static constexpr std::int32_t kCutoffFreq = 1;
  static constexpr std::int32_t kResonance = 2;
  static constexpr std::int32_t kGainDb = 3;
  static constexpr std::int32_t kMorph = 4;

  explicit StateVariableFilterProcessor(DSP::FilterType initialType = DSP::FilterType::LowPass);

  void prepare(const PreparationSettings& settings) override;
  void reset() override;
  // One input channel is filtered onto output channel 0, two onto 0 and 1;
  // any other count leaves the output as it is.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  // The power of two at or above two seconds.
  int getTailSamples() override;
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "Filter"; }
  Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override;
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  // The filter of channel 0 or 1, as the last sample left it.
  const DSP::StateVariableFilter& getFilter(int channel) const { return filters[channel]; }

 private:
  struct Settings {
    DSP::FilterType mode = DSP::FilterType::LowPass;
    float cutoffHz = 1000.0f;
    float resonance = 1.0f;
    float gain = 1.0f;
    float morph = 0.0f;
  };

  Settings readTargets() const;
  void advanceAndApply(const Settings& target);

  Parameters parameters;
  std::array<DSP::StateVariableFilter, 2> filters;
  Settings target;
  Settings current;
  DSP::ExponentialSmoother cutoffSmoother;
  DSP::ExponentialSmoother resonanceSmoother;
  DSP::ExponentialSmoother gainSmoother;
  DSP::ExponentialSmoother morphSmoother;
  const float smoothingTimeMs = 20.0f;
  double sampleRate = 0.0;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
