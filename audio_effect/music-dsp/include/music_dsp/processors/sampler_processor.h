// Produces the stereo output of a multi-layer sampler played by the MIDI
// events of its input block, with master and two layers' worth of
// parameters; its state carries the whole sampler description, and a new
// one can be swapped in from a control thread while audio runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/file/i_resource_loader.h"
#include "music_dsp/instruments/sampler.h"
#include "music_dsp/processors/i_processor.h"
#include "music_dsp/processors/sampler_processor_utilities.h"
#include "music_dsp/processors/spin_lock.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class SamplerProcessor : public IProcessor {
 public:
  // A sampler without layers: silent until a description arrives.
  explicit SamplerProcessor(std::shared_ptr<File::IResourceLoader> resourceLoader);
  SamplerProcessor(std::unique_ptr<Instruments::Sampler::ISampler> sampler,
                   std::unique_ptr<SamplerProcessorUtilities::ISamplerProcessorUtilityMethods>
                       utilityMethods,
                   std::shared_ptr<File::IResourceLoader> resourceLoader);
  SamplerProcessor(const SamplerProcessor&) = delete;
  SamplerProcessor& operator=(const SamplerProcessor&) = delete;

  // prepare and reset use the sampler without the lock: not while setState
  // may run.
  void prepare(const PreparationSettings& settings) override;
  void reset() override;
  // Silence for an output that is not stereo, or while a new sampler is
  // being swapped in; otherwise parameters apply for the whole block and
  // MIDI events at their exact sample.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 2147483647; }
  int getNumInputChannels() override { return 0; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "Sampler"; }
  Parameters& getParameters() override { return parameters.parameters; }
  // {"parameters", "sampler_desc", "version"}; waits for the lock. Throws
  // the description writer's std::invalid_argument when a sample's clip has
  // no URI (its audio came from a path or from memory): such a sampler
  // cannot be saved.
  std::vector<std::uint8_t> getState() override;
  // Reads the description off the lock, then swaps it in; the state's
  // parameters win over the description's settings. False on any error, the
  // current sampler staying in place.
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  void setResourceLoader(std::shared_ptr<File::IResourceLoader> resourceLoader);
  const SamplerProcessorUtilities::SamplerParameterIndices& getParameterIndices() const {
    return parameters.indices;
  }
  // Held by the audio thread while it renders a block; tests take it to see
  // the blocks a swap leaves silent.
  SpinLock& getLock() { return lock; }

 private:
  SamplerProcessorUtilities::SamplerParameters parameters;
  std::unique_ptr<Instruments::Sampler::ISampler> sampler;
  std::unique_ptr<SamplerProcessorUtilities::ISamplerProcessorUtilityMethods> utilityMethods;
  std::shared_ptr<File::IResourceLoader> resourceLoader;
  SpinLock lock;
  double sampleRate = 1.0;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
