// Feeds arbitrary bytes to the readers of processor state texts and their
// helpers: the state reader over a list of every parameter kind, state
// migration with the graph-state step, settings objects and time signatures.
// Each must answer false, "" or a documented exception, never crash.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "music_dsp/core/state_migration_registry.h"
#include "music_dsp/core/state_transforms.h"
#include "music_dsp/core/time_signature.h"
#include "music_dsp/processors/i_processor.h"
#include "music_dsp/processors/processor_state.h"

namespace {

using namespace Quillmar::MusicDSP;

// Each input is used four ways in turn: as state bytes for a FuzzProcessor, as text for a
// migration registry, as parameter settings and as a time signature. The state and settings steps
// share one processor, so settings land on whatever values the state step left. A broken invariant
// ends in __builtin_trap, which stops the run as a crash; the exception types caught below count
// as proper refusals, and one of another type escapes and also ends the run.
const std::vector<std::string> kModes{"Soft", "Hard", "Fold"};

Processors::Parameters makeParameters() {
  Processors::Parameters list;
  Processors::appendFloatParameter(list, "Gain", -60.0f, 12.0f, 0.0f,
                                   Processors::Parameter::ScalingMode::Linear, 1.0f);
  Processors::appendFloatParameter(list, "Freq", 20.0f, 20000.0f, 1000.0f,
                                   Processors::Parameter::ScalingMode::Logarithmic, 1.0f);
  Processors::appendFloatParameter(list, "Curve", 0.0f, 1.0f, 0.5f,
                                   Processors::Parameter::ScalingMode::Power, 3.0f);
  Processors::appendIntParameter(list, "Steps", 0, 10, 2);
  Processors::appendBoolParameter(list, "Bypass", false);
  // Text and index must map both ways: "Fold" is found at i = 2, and 2 gives "Fold" back. An index
  // outside 0 to 2 makes at() throw std::out_of_range; -1 does too, as the cast turns it into a
  // huge size_t.
  Processors::appendChoiceParameter(
      list, "Mode", 3, 0, [](int i) { return kModes.at(static_cast<std::size_t>(i)); },
      [](const std::string& text) {
        for (std::size_t i = 0; i < kModes.size(); ++i) {
          if (kModes[i] == text) return static_cast<int>(i);
        }
        // The settings step below catches this type, so an unknown mode name reaching it there
        // counts as a refusal.
        throw std::invalid_argument("unknown mode");
      });
  Processors::appendChoiceParameter(list, "Index", 5, 0, nullptr, nullptr);
  return list;
}

class FuzzProcessor : public Processors::IProcessor {
 public:
  void prepare(const Processors::PreparationSettings&) override {}
  void reset() override {}
  void process(const Core::Block& input, Core::Block&) override {
    Processors::applyBlockParameterChanges(parameters, input.parameter_changes);
  }
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "Fuzz"; }
  Processors::Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override {
    return Processors::writeProcessorStateBytes(parameters);
  }
  bool setState(std::vector<std::uint8_t> state) override {
    return Processors::readProcessorState(state, parameters);
  }
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  // Built anew with each processor, so values set by one input cannot leak into the next.
  Processors::Parameters parameters = makeParameters();
};

void requireNormalised(const Processors::Parameters& parameters) {
  for (const auto& parameter : parameters) {
    const float v = parameter.getNormalisedValue();
    // Written as a negated range test so that NaN traps too: both comparisons are false for NaN,
    // while v < 0 || v > 1 would let it pass.
    if (!(v >= 0.0f && v <= 1.0f)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  FuzzProcessor processor;
  const bool applied = processor.setState(std::vector<std::uint8_t>(data, data + size));
  // Checked whatever setState answered, so even a refused state must leave the values in range.
  requireNormalised(processor.parameters);
  // Whatever was applied writes a state that reads back.
  if (applied && !processor.setState(processor.getState())) __builtin_trap();

  StateMigrationRegistry registry;
  registry.addMigration("13.0.0", Core::StateTransforms::updateNonParametersFormatToV13());
  const std::string migrated = registry.migrate(text);
  // Outside the try blocks on purpose of the check: a non-empty result that is not valid JSON
  // throws here and fails the run.
  if (!migrated.empty()) (void)nlohmann::json::parse(migrated);

  try {
    Processors::applyParameterSettings(processor, text);
    requireNormalised(processor.parameters);
  } catch (const nlohmann::json::exception&) {
  } catch (const std::invalid_argument&) {
  }

  try {
    (void)Core::TimeSignature::fromString(text);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
