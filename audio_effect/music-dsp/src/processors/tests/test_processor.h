// A small processor for tests: four parameters of the four types, which it
// takes from each input block's parameter changes, and a log of its calls.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/processors/i_processor.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace Testing {

inline const std::vector<std::string>& modeNames() {
  static const std::vector<std::string> names{"Soft", "Hard", "Fold"};
  return names;
}

class TestProcessor : public IProcessor {
 public:
  TestProcessor() {
    appendFloatParameter(parameters, "Gain", -60.0f, 12.0f, 0.0f, Parameter::ScalingMode::Linear,
                         1.0f);
    appendIntParameter(parameters, "Steps", 0, 10, 2);
    appendBoolParameter(parameters, "Bypass", false);
    appendChoiceParameter(
        parameters, "Mode", 3, 0, [](int i) { return modeNames().at(static_cast<std::size_t>(i)); },
        [](const std::string& text) {
          for (std::size_t i = 0; i < modeNames().size(); ++i) {
            if (modeNames()[i] == text) return static_cast<int>(i);
          }
          throw std::invalid_argument("unknown mode " + text);
        });
  }

  void prepare(const PreparationSettings& settings) override {
    calls.push_back("prepare " + std::to_string(static_cast<int>(settings.sample_rate)) + " " +
                    std::to_string(settings.maximum_block_length));
  }
  void reset() override { calls.push_back("reset"); }
  void process(const Core::Block& input, Core::Block&) override {
    applyBlockParameterChanges(parameters, input.parameter_changes);
    calls.push_back("process " + std::to_string(input.context.num_samples));
  }
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "Test"; }
  Parameters& getParameters() override { return parameters; }
  std::vector<std::uint8_t> getState() override { return writeProcessorStateBytes(parameters); }
  bool setState(std::vector<std::uint8_t> state) override {
    return readProcessorState(state, parameters);
  }
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  Parameters parameters;
  std::vector<std::string> calls;
};

// Two parameter texts name the same values. Plain values come back through
// the parameter's curves, whose last bits depend on the platform's maths
// library, so numbers agree to float precision rather than to the bit.
inline ::testing::AssertionResult SameParameterTexts(const std::string& actual,
                                                     const std::string& expected) {
  const nlohmann::json a = nlohmann::json::parse(actual);
  const nlohmann::json e = nlohmann::json::parse(expected);
  if (a.size() != e.size()) return ::testing::AssertionFailure() << actual << " vs " << expected;
  for (auto it = e.begin(); it != e.end(); ++it) {
    if (!a.contains(it.key())) return ::testing::AssertionFailure() << actual << " vs " << expected;
    const nlohmann::json& value = a.at(it.key());
    const bool same = it->is_number_float() && value.is_number()
                          ? std::fabs(value.get<double>() - it->get<double>()) <=
                                1e-5 * std::max(1.0, std::fabs(it->get<double>()))
                          : value == *it;
    if (!same) return ::testing::AssertionFailure() << actual << " vs " << expected;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace Testing
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
