// Produces a periodic pitch wobble on stereo audio ("Vibrato"): a rate in Hz,
// a depth in semitones and a 50 ms-smoothed wetness drive the vibrato core,
// which delays the signal by a fixed 20 ms reported as latency.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/dsp/vibrato.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class VibratoProcessor : public IProcessor {
 public:
  static constexpr std::int32_t kBypass = 0;
  static constexpr std::int32_t kRateHz = 1;
  static constexpr std::int32_t kDepthSemitone = 2;
  static constexpr std::int32_t kWetness = 3;

  VibratoProcessor();

  void prepare(const PreparationSettings& settings) override;
  // The next block starts from the present parameter values without glide.
  void reset() override;
  // Two-channel input only; any other count leaves the output as it is.
  void process(const Core::Block& input, Core::Block& output) override;
  // 20 ms; 0 before prepare.
  int getLatencySamples() override;
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "Vibrato"; }
  Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override;
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

 private:
  struct Settings {
    float rateHz = 0.0f;
    float depthSemitones = 0.0f;
    float wetness = 0.0f;
  };
  Settings readTargets() const;

  Parameters parameters;
  DSP::ExponentialSmoother wetnessSmoother;
  Settings targets;
  Settings current;
  DSP::Vibrato vibrato;
  double sampleRate = 0.0;
  const float smoothingTimeMs = 50.0f;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
