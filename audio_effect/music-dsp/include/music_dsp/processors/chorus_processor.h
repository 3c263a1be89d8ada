// Produces a stereo chorus ("Chorus"): the chorus core driven by a table of
// seven parameters, delay, depth, stereo phase offset and wetness glided
// through 50 ms smoothers, with a tail long enough for the largest feedback
// the table allows to die away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/dsp/chorus.h"
#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

namespace ChorusProcessorParameters {

struct DSPSettings {
  float delayMs = 0.0f;
  float rateHz = 0.0f;
  float depthMs = 0.0f;
  float stereoPhaseOffset = 0.0f;
  float feedback = 0.0f;
  float wetness = 0.0f;
};

}  // namespace ChorusProcessorParameters

class ChorusProcessor : public IProcessor {
 public:
  static constexpr std::int32_t kBypass = 0;
  static constexpr std::int32_t kDelay = 1;
  static constexpr std::int32_t kRate = 2;
  static constexpr std::int32_t kDepth = 3;
  static constexpr std::int32_t kStereoPhaseOffset = 4;
  static constexpr std::int32_t kFeedback = 5;
  static constexpr std::int32_t kWetness = 6;

  ChorusProcessor();

  void prepare(const PreparationSettings& settings) override;
  // Clears the lines and snaps the smoothers to the current settings.
  void reset() override;
  // Two-channel input only; any other count leaves the output as it is.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  // From the table's largest delay and feedback, whatever the settings.
  int getTailSamples() override;
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "Chorus"; }
  Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override;
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

 private:
  ChorusProcessorParameters::DSPSettings readTargets() const;

  Parameters parameters;
  DSP::ExponentialSmoother delaySmoother;
  DSP::ExponentialSmoother depthSmoother;
  DSP::ExponentialSmoother stereoPhaseOffsetSmoother;
  DSP::ExponentialSmoother wetnessSmoother;
  ChorusProcessorParameters::DSPSettings targets;
  ChorusProcessorParameters::DSPSettings smoothed;
  DSP::Chorus chorus;
  double sampleRate = 0.0;
  const float smoothingTimeMs = 50.0f;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
