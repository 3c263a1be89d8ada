// Produces a fold of its input channels onto fewer (or as many) output
// channels by plain summation: input channel i adds into output channel
// i modulo the output count. Its state carries both counts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class MixerProcessor : public IProcessor {
 public:
  MixerProcessor() : MixerProcessor(2, 2) {}
  // Throws std::runtime_error for a count below 1, or when the input count
  // is not a multiple of the output count.
  MixerProcessor(int numInputChannels, int numOutputChannels);

  void prepare(const PreparationSettings&) override {}
  void reset() override {}
  // Sums every channel the input block has; a target channel the output
  // block lacks is skipped.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return numInputChannels; }
  int getNumOutputChannels() override { return numOutputChannels; }
  std::string getName() override { return "Mixer"; }
  Parameters& getParameters() override { return parameters; }
  // {"num_input_channels", "num_output_channels", "parameters", "version"}.
  std::vector<std::uint8_t> getState() override;
  // False for malformed JSON, a missing or non-numeric count, or a count
  // below 1; counts read before the failure stay. The multiple rule of the
  // constructor is not applied here.
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

 private:
  Parameters parameters;
  int numInputChannels;
  int numOutputChannels;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
