/*
 * Mixes audio down to fewer channels by adding each input channel to the output whose number is
 * its index modulo numOutputChannels. Both the constructor and readCount insist on counts of at
 * least 1, which keeps that modulo defined. getState saves the two counts beside the parameters,
 * and setState migrates older state before it reads them back.
 */
#include "music_dsp/processors/mixer_processor.h"

#include <algorithm>
#include <stdexcept>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/core/state_migration_registry.h"
#include "music_dsp/core/state_transforms.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

void requireKey(const nlohmann::json& state, const char* key) {
  // The exception names the missing key; setState catches it and returns false.
  if (!state.contains(key)) {
    throw std::runtime_error(std::string("MixerProcessor::setState: missing key `") + key + "`");
  }
}

int readCount(const nlohmann::json& state, const char* key) {
  const int count = state.at(key).get<std::int32_t>();
  // A count below 1 would reach a modulo by zero in process.
  if (count < 1) {
    throw std::runtime_error(std::string("MixerProcessor::setState: `") + key +
                             "` must be at least 1");
  }
  return count;
}

}  // namespace

MixerProcessor::MixerProcessor(int numInputChannels_, int numOutputChannels_)
    : numInputChannels(numInputChannels_), numOutputChannels(numOutputChannels_) {
  if (numInputChannels < 1 || numOutputChannels < 1) {
    throw std::runtime_error("MixerProcessor needs at least one input and one output channel");
  }
  // Four inputs into two outputs is accepted, as each output gets two inputs. Three into two is
  // refused, because the outputs would get unequal shares.
  if (numInputChannels % numOutputChannels != 0) {
    throw std::runtime_error(
        "MixerProcessor can't yet process a number of input channels that is not an integer "
        "multiple of the number of output channels");
  }
}

void MixerProcessor::process(const Core::Block& input, Core::Block& output) {
  output.audio.clear();
  // The shortest of the three lengths is used, so no buffer is overrun, and a negative count
  // becomes 0.
  const int n = std::max(0, std::min({input.context.num_samples, input.audio.getNumSamples(),
                                      output.audio.getNumSamples()}));
  const int outputs = output.audio.getNumChannels();
  for (int i = 0; i < input.audio.getNumChannels(); ++i) {
    // With two outputs, inputs 0 and 2 go to output 0 and inputs 1 and 3 go to output 1.
    const int t = i % numOutputChannels;
    // The buffer may have fewer channels than numOutputChannels; inputs meant for a channel it
    // lacks are dropped.
    if (t >= outputs) continue;
    const float* in = input.audio.getReadPointer(i, 0);
    float* out = output.audio.getWritePointer(t, 0);
    // Samples are summed without any gain, so the output has to be cleared first, as above.
    for (int j = 0; j < n; ++j) out[j] += in[j];
  }
}

std::vector<std::uint8_t> MixerProcessor::getState() {
  // The parameter state is parsed again so that the counts can join it as top-level keys.
  auto state = parseJsonText(writeProcessorState(parameters));
  state["num_input_channels"] = numInputChannels;
  state["num_output_channels"] = numOutputChannels;
  const std::string text = dumpJson(state);
  return {text.begin(), text.end()};
}

bool MixerProcessor::setState(std::vector<std::uint8_t> state) {
  try {
    StateMigrationRegistry migrations;
    migrations.addMigration("13.0.0", Core::StateTransforms::updateNonParametersFormatToV13());
    const auto json = parseJsonText(migrations.migrate(std::string(state.begin(), state.end())));
    if (!json.is_object()) return false;
    requireKey(json, "num_input_channels");
    requireKey(json, "num_output_channels");
    const int inputs = readCount(json, "num_input_channels");
    numInputChannels = inputs;
    const int outputs = readCount(json, "num_output_channels");
    numOutputChannels = outputs;
    readProcessorState(state, parameters);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
