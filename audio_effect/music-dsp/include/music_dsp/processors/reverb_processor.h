// Produces a stereo algorithmic reverb ("Reverb"): the twelve-line network
// driven by a table of fourteen parameters, every continuous one but the
// modulation rate glided through a 50 ms smoother, with a tail long enough
// for the longest decay the table allows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/dsp/reverb.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class ReverbProcessor : public IProcessor {
 public:
  static constexpr std::int32_t kBypass = 0;
  static constexpr std::int32_t kDecayTime = 1;
  static constexpr std::int32_t kDamp = 2;
  static constexpr std::int32_t kModDepth = 3;
  static constexpr std::int32_t kModRate = 4;
  static constexpr std::int32_t kWetGain = 5;
  static constexpr std::int32_t kWetStereoWidth = 6;
  static constexpr std::int32_t kWetMix = 7;
  static constexpr std::int32_t kWetLowPassBypass = 8;
  static constexpr std::int32_t kWetHighPassBypass = 9;
  static constexpr std::int32_t kWetLowPassFreq = 10;
  static constexpr std::int32_t kWetHighPassFreq = 11;
  static constexpr std::int32_t kWetLowPassRes = 12;
  static constexpr std::int32_t kWetHighPassRes = 13;

  ReverbProcessor();

  void prepare(const PreparationSettings& settings) override;
  // Clears the tail; the next block starts from the present parameter values
  // without glide.
  void reset() override;
  // Two-channel input only; any other count leaves the output as it is.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  // Twice the longest "Decay Time", whatever the present one.
  int getTailSamples() override;
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "Reverb"; }
  Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override;
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  // The network as the last processed sample left it.
  const DSP::Reverb& getReverb() const { return reverb; }

 private:
  struct Settings {
    float decayTime = 0.0f;
    float damping = 0.0f;
    float modulationDepth = 0.0f;
    float modulationRate = 0.0f;
    float wetGain = 0.0f;
    float wetStereoWidth = 0.0f;
    float wetMix = 0.0f;
    bool lowPassBypass = true;
    bool highPassBypass = true;
    float lowPassFrequency = 0.0f;
    float highPassFrequency = 0.0f;
    float lowPassResonance = 0.0f;
    float highPassResonance = 0.0f;
  };
  // The smoothers, in the order of their fields in Settings.
  enum Smoothed {
    kSmoothDecay,
    kSmoothDamping,
    kSmoothDepth,
    kSmoothWetGain,
    kSmoothWidth,
    kSmoothMix,
    kSmoothLowPassFreq,
    kSmoothHighPassFreq,
    kSmoothLowPassRes,
    kSmoothHighPassRes,
    kSmoothedCount
  };

  Settings readTargets() const;
  void handToReverb();

  Parameters parameters;
  std::array<DSP::ExponentialSmoother, kSmoothedCount> smoothers;
  Settings targets;
  Settings current;
  DSP::Reverb reverb;
  double sampleRate = 0.0;
  const float smoothingTimeMs = 50.0f;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
