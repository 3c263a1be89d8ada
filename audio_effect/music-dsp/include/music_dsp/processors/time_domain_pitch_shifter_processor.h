// Produces stereo audio transposed by a ratio with its duration kept
// ("TimeDomainPitchShifter"): one time-domain pitch shifter per channel, or
// the first alone on the mono mix of both, reporting the shifter's latency.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/dsp/time_domain_pitch_shifter.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class TimeDomainPitchShifterProcessor : public IProcessor {
 public:
  static constexpr std::int32_t kBypass = 0;
  static constexpr std::int32_t kPitchRatio = 1;
  static constexpr std::int32_t kInterpolationMode = 2;
  static constexpr std::int32_t kMonoInput = 3;
  static constexpr std::int32_t kMode = 4;

  // The factory's values: frames of 1024, half-width 256, a history of two
  // frames, mono input.
  TimeDomainPitchShifterProcessor(int frameLength = 1024, int halfWidth = 256,
                                  float historyFactor = 2.0f, bool monoInput = true);

  void prepare(const PreparationSettings& settings) override;
  // Clears both shifters.
  void reset() override;
  // Two-channel input only; any other count leaves the output as it is.
  // Settings are taken once per block.
  void process(const Core::Block& input, Core::Block& output) override;
  // Follows the interpolation mode once a processed block has handed it on.
  int getLatencySamples() override { return shifters[0].getLatency(); }
  int getTailSamples() override { return shifters[0].getLatency(); }
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "TimeDomainPitchShifter"; }
  Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override;
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

 private:
  struct Settings {
    float pitchRatio = 1.0f;
    InterpolationMode interpolationMode = InterpolationMode::Lagrange4;
    ResamplingQuality searchMode = ResamplingQuality::Moderate;
  };
  Settings readSettings() const;
  void apply(DSP::TimeDomainPitchShifter& shifter) const;

  Parameters parameters;
  Settings settings;
  std::vector<DSP::TimeDomainPitchShifter> shifters;
  double sampleRate = 0.0;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
