// Produces a stereo echo ("Echo"): a dry path and two taps, each with its own
// free or tempo-synced delay, feedback, gain and pan, the summed echoes shaped
// by optional high-pass and low-pass bands. Levels glide over 50 ms, delay
// times over 300 ms.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/dsp/interpolating_feedback_audio_delay_line.h"
#include "music_dsp/dsp/state_variable_filter.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

struct EchoProcessorParameters {
  struct TapDSPSettings {
    bool bypass = true;
    bool sync = true;
    float gain = 1.0f;
    float leftPanGain = 1.0f;
    float rightPanGain = 1.0f;
    float feedback = 0.0f;
    float freeDelaySeconds = 0.0f;
    float syncedDelaySeconds = 0.0f;
    std::int32_t noteValue = 0;
  };
  struct EQBandSettings {
    bool isActive = false;
    float frequencyHz = 20.0f;
    float resonance = 1.0f;
  };
  struct DSPSettings {
    bool dryBypass = false;
    float dryGain = 1.0f;
    float dryLeftPanGain = 1.0f;
    float dryRightPanGain = 1.0f;
    std::array<TapDSPSettings, 2> taps;
    EQBandSettings highPass;
    EQBandSettings lowPass;
  };
  struct TapParameterIndices {
    std::int32_t bypass, delayTime, feedback, gain, pan, sync;
  };
  struct EQBandIndices {
    std::int32_t isActive, frequency, resonance;
  };

  Parameters parameters;
  std::int32_t dryBypass, dryGain, dryPan;
  std::array<TapParameterIndices, 2> taps;
  EQBandIndices highPass, lowPass;
};

namespace EchoProcessorUtilities {
// Gain, left pan gain, right pan gain, feedback, synced delay, free delay.
struct TapParameterSmoothers {
  DSP::ExponentialSmoother gain, leftPan, rightPan, feedback, syncedDelay, freeDelay;
};
struct EQBandSmoothers {
  DSP::ExponentialSmoother frequency, resonance;
};
EchoProcessorParameters createParameters();
}  // namespace EchoProcessorUtilities

class EchoProcessor : public IProcessor {
 public:
  explicit EchoProcessor(bool smoothingEnabled = true);

  void prepare(const PreparationSettings& settings) override;
  void reset() override;
  // Both blocks need two channels; otherwise, and before prepare or at a
  // tempo that is not positive, the output is silent.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  // Feedback may ring for ever.
  int getTailSamples() override { return 2147483647; }
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "Echo"; }
  Parameters& getParameters() override { return record.parameters; }
  std::vector<std::uint8_t> getState() override;
  // Resets first, then reads the state; the new values glide in.
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  const EchoProcessorParameters::DSPSettings& getSmoothedSettings() const { return smoothed; }

 private:
  EchoProcessorParameters::DSPSettings readTargets() const;
  void snapSmoothers();
  void advanceDryAndTaps();
  void advanceBands();
  void echoPass(const Core::Block& input, Core::Block& output, int n);
  void filterAndDryPass(const Core::Block& input, Core::Block& output, int n);

  EchoProcessorParameters::DSPSettings smoothed;
  EchoProcessorParameters::DSPSettings target;
  DSP::ExponentialSmoother dryGainSmoother, dryLeftPanSmoother, dryRightPanSmoother;
  std::array<EchoProcessorUtilities::TapParameterSmoothers, 2> tapSmoothers;
  EchoProcessorUtilities::EQBandSmoothers highPassSmoothers, lowPassSmoothers;
  EchoProcessorParameters record;
  const bool smoothingEnabled;
  double sampleRate = 0.0;
  const float levelSmoothingTimeMs = 50.0f;
  const float delaySmoothingTimeMs = 300.0f;
  double tempo = 120.0;
  // Line c + 2t serves channel c of tap t.
  std::array<DSP::InterpolatingFeedbackAudioDelayLine, 4> lines;
  std::array<DSP::StateVariableFilter, 2> highPassFilters;
  std::array<DSP::StateVariableFilter, 2> lowPassFilters;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
