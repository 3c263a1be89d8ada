// Produces its input scaled by one gain in decibels ("Gain dB"), following
// the gain's parameter-change queue sample by sample through a 20 ms
// one-pole smoother.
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

class GainProcessor : public IProcessor {
 public:
  static constexpr std::int32_t kGainDb = 0;

  GainProcessor(float initialGainDb = 0.0f, int numInputChannels = 2, int numOutputChannels = 2,
                bool smoothingDisabled = false);

  void prepare(const PreparationSettings& settings) override;
  // The smoother snaps to the current gain: the next block starts without a
  // glide.
  void reset() override;
  // Copies the input channels that exist (missing ones stay silent), then
  // applies the gain per sample. A gain queue sets the parameter as it goes,
  // so after the block the parameter holds the queue's last value.
  void process(const Core::Block& input, Core::Block& output) override;
  // Every output channel is written (copied or silenced) up to the input's
  // length, which an input without channels does not have.
  bool writesEveryOutputSample() override { return numInputChannels > 0; }
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return numInputChannels; }
  int getNumOutputChannels() override { return numOutputChannels; }
  std::string getName() override { return "Gain"; }
  Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override;
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

 private:
  Parameters parameters;
  const int numInputChannels;
  const int numOutputChannels;
  DSP::ExponentialSmoother smoother;
  const bool smoothingDisabled;
  const float smoothingTimeMs = 20.0f;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
