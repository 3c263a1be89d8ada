// Produces a stereo signal scaled by a gain in decibels ("Gain dB") and
// placed by the equal-power pan law ("Pan", -1 left .. 1 right), both
// following their parameter-change queues sample by sample through 20 ms
// one-pole smoothers. A mono output gets the gain only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class GainAndPanProcessor : public IProcessor {
 public:
  static constexpr std::int32_t kGainDb = 0;
  static constexpr std::int32_t kPan = 1;

  GainAndPanProcessor(float initialGainDb = 0.0f, float initialPan = 0.0f,
                      bool outputMuted = false);

  void prepare(const PreparationSettings& settings) override;
  void reset() override;
  // A muted processor outputs silence but still takes the block's changes.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "GainAndPan"; }
  Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override;
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

 private:
  Parameters parameters;
  DSP::ExponentialSmoother gainSmoother;
  // Runs on the normalised pan, 0 .. 1.
  DSP::ExponentialSmoother panSmoother;
  const bool outputMuted;
  const float smoothingTimeMs = 20.0f;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
