// The interface every music-DSP processor implements: it turns one input
// block into one output block per call, on the thread that renders its graph.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/core/block.h"
#include "music_dsp/processors/parameters.h"
#include "music_dsp/processors/preparation_settings.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class IProcessor {
 public:
  virtual ~IProcessor() = default;

  // Called before the first process and whenever the rendering settings
  // change; buffers that depend on the block length are sized here.
  virtual void prepare(const PreparationSettings& settings) = 0;
  // Back to silence at the current settings.
  virtual void reset() = 0;
  // Processes input.context.num_samples samples into the cleared output
  // block. Allocates nothing.
  virtual void process(const Core::Block& input, Core::Block& output) = 0;
  // True when process itself writes samples [0, input.context.num_samples)
  // of every output channel, reading none of them first: the graph then
  // hands it the output audio as the last block left it instead of cleared
  // (the events are cleared all the same).
  virtual bool writesEveryOutputSample() { return false; }
  virtual int getLatencySamples() = 0;
  // The largest int means the tail never ends.
  virtual int getTailSamples() = 0;
  virtual int getNumInputChannels() = 0;
  virtual int getNumOutputChannels() = 0;
  // The name the processor factory builds it under.
  virtual std::string getName() = 0;
  // Parameter i of the list has index i.
  virtual Parameters& getParameters() = 0;
  // One past the largest parameter index whose changes process reads or
  // writes: the parameter count, unless the processor handles the changes
  // of other processors' parameters.
  virtual std::int32_t getParameterIndexLimit() {
    return static_cast<std::int32_t>(getParameters().size());
  }
  // UTF-8 JSON text.
  virtual std::vector<std::uint8_t> getState() = 0;
  // False for a state that cannot be read; never throws.
  virtual bool setState(std::vector<std::uint8_t> state) = 0;
  // What the last refused state lacked, for the message of the caller that
  // refuses it in turn; empty when the processor does not say.
  virtual std::string stateRefusal() const { return {}; }
  // Empty in every processor.
  virtual std::shared_ptr<void> getCompanionObject() = 0;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
