// Produces a copy of its input block: audio of the channels both blocks have,
// every MIDI event and every parameter change. Processor nodes use one to
// pass blocks through while their processing is off.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class ThroughProcessor : public IProcessor {
 public:
  explicit ThroughProcessor(int numInputChannels = 2, int numOutputChannels = 2);

  void prepare(const PreparationSettings&) override {}
  void reset() override {}
  // Copies the first min(channels) channels over the shorter nominal length,
  // appends the MIDI events in input order and adds every parameter-change
  // point; what the output buffers cannot take is dropped.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return numInputChannels; }
  int getNumOutputChannels() override { return numOutputChannels; }
  std::string getName() override { return "Through"; }
  Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override;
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
