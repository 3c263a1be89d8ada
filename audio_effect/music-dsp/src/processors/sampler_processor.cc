/*
 * Plays a sampler from MIDI events and keeps its settings tied to a parameter list. During process
 * the parameters are the master copy: they are written to the sampler before each rendered block.
 * When a state is loaded the direction is reversed, and the new sampler's settings fill the
 * parameters first. The lock guards the sampler and parameters between process, getState and
 * setState; process only tries it, so audio never waits for a load or save.
 */
#include "music_dsp/processors/sampler_processor.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/core/version.h"
#include "music_dsp/instruments/sampler_description.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

namespace Sampling = Instruments::Sampler;

SamplerProcessor::SamplerProcessor(std::shared_ptr<File::IResourceLoader> resourceLoader_)
    : SamplerProcessor(Sampling::makeSampler(Sampling::SamplerLayerList(0)),
                       std::make_unique<SamplerProcessorUtilities::SamplerProcessorUtilityMethods>(),
                       std::move(resourceLoader_)) {}

SamplerProcessor::SamplerProcessor(
    std::unique_ptr<Sampling::ISampler> sampler_,
    std::unique_ptr<SamplerProcessorUtilities::ISamplerProcessorUtilityMethods> utilityMethods_,
    std::shared_ptr<File::IResourceLoader> resourceLoader_)
    : parameters(SamplerProcessorUtilities::createParameters()),
      sampler(std::move(sampler_)),
      utilityMethods(std::move(utilityMethods_)),
      resourceLoader(std::move(resourceLoader_)) {
  // Start from the sampler's own settings, as the first reset or process writes the parameters
  // back over them. A sampler with no layers leaves the parameters at their defaults.
  utilityMethods->setParametersFromSampler(sampler->getLayerSettings(), parameters);
}

void SamplerProcessor::prepare(const PreparationSettings& settings) {
  sampleRate = settings.sample_rate;
  sampler->prepare(sampleRate);
  reset();
}

void SamplerProcessor::reset() {
  sampler->reset();
  utilityMethods->applyParametersToSampler(parameters, sampler->getLayerSettings());
}

void SamplerProcessor::process(const Core::Block& input, Core::Block& output) {
  // Clearing first makes each early return below a silent block.
  output.clear();
  if (output.audio.getNumChannels() != 2) return;
  ScopedTryLock guard(lock);
  // While a state is being saved or swapped in, the block stays silent and its parameter changes
  // and MIDI events are not read.
  if (!guard.owns()) return;

  applyBlockParameterChanges(parameters.parameters, input.parameter_changes);
  utilityMethods->applyParametersToSampler(parameters, sampler->getLayerSettings());

  const int n = std::max(0, std::min(output.context.num_samples, output.audio.getNumSamples()));
  float* left = output.audio.getWritePointer(0, 0);
  float* right = output.audio.getWritePointer(1, 0);
  auto event = input.midi.begin();
  const auto end = input.midi.end();
  int p = 0;
  // Renders in pieces that end at the events, which are expected in time order. With n = 64 and an
  // event at 10.5, the first pass renders samples 0 to 9, hands over the event at p = 10, and the
  // next pass renders the other 54. Each pass either uses up an event or renders all that remains,
  // so the loop ends.
  while (p < n) {
    const int remaining = n - p;
    // An event before the current position is handed over at once; one at
    // no finite time renders the rest of the block and is dropped.
    int count = remaining;
    if (event != end) {
      const double untilEvent = event->time - p;
      if (untilEvent < remaining) count = untilEvent > 0.0 ? static_cast<int>(untilEvent) : 0;
    }
    if (count > 0) {
      sampler->render({left + p, right + p}, count);
      p += count;
    }
    if (event != end) {
      if (event->time < n) sampler->processMidiEvent(*event);
      ++event;
    }
  }
}

std::vector<std::uint8_t> SamplerProcessor::getState() {
  // Keeps setState from exchanging the sampler between writing the parameters and writing its
  // description.
  ScopedSpinLock guard(lock);
  nlohmann::json state = parseJsonText(writeProcessorState(parameters.parameters));
  state["version"] = Version::getVersionString();
  state["sampler_desc"] = parseJsonText(Sampling::writeSamplerDescription(*sampler));
  const std::string text = dumpJson(state);
  return {text.begin(), text.end()};
}

// Anything that throws while parsing or loading, such as a missing "sampler_desc", does so before
// the swap, so the old sampler and parameters stay in use.
bool SamplerProcessor::setState(std::vector<std::uint8_t> state) {
  try {
    const std::string text(state.begin(), state.end());
    const nlohmann::json json = parseJsonText(text);
    // Sample files load here, before the lock.
    auto replacement =
        Sampling::readSamplerDescription(dumpJson(json.at("sampler_desc")), resourceLoader.get());
    {
      ScopedSpinLock guard(lock);
      std::swap(sampler, replacement);
      // The order matters: the description's settings go in first, then the saved parameter values
      // override them. Where the saved values are missing or rejected, those of the description
      // stand.
      utilityMethods->setParametersFromSampler(sampler->getLayerSettings(), parameters);
      readProcessorState(text, parameters.parameters);
      sampler->prepare(sampleRate);
      sampler->reset();
    }
    // The old sampler goes with its voices and samples, here, off the lock.
    replacement.reset();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Takes effect at the next setState; the sampler now playing is not reloaded.
void SamplerProcessor::setResourceLoader(std::shared_ptr<File::IResourceLoader> resourceLoader_) {
  resourceLoader = std::move(resourceLoader_);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
