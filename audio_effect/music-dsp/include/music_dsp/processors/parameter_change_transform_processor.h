// Produces, for each parameter change arriving for a watched parameter
// index, one change per transform of that index: addressed to the
// transform's output index, at the same time, with the value passed through
// the transform's curve. One input parameter can so drive several others.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/dsp/linearly_interpolating_map.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

class ParameterChangeTransformProcessor : public IProcessor {
 public:
  struct Transform {
    std::int32_t outputParameterIndex;
    DSP::LinearlyInterpolatingMap transformCurve;
  };
  // Input parameter index -> its transforms, in the order read.
  using TransformTable = std::map<std::int32_t, std::vector<Transform>>;

  ParameterChangeTransformProcessor() = default;
  explicit ParameterChangeTransformProcessor(TransformTable table) : table(std::move(table)) {}

  void prepare(const PreparationSettings&) override {}
  void reset() override {}
  // Writes only the transformed changes; the input's events and unwatched
  // changes are not passed on. A change the output cannot take is dropped.
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return 0; }
  int getNumOutputChannels() override { return 0; }
  std::string getName() override { return "ParameterChangeTransform"; }
  Parameters& getParameters() override { return parameters; }
  // One past the largest index the table watches or writes to.
  std::int32_t getParameterIndexLimit() override;
  // {"transforms": [entries by ascending input index] or {} when empty,
  // "version"}.
  std::vector<std::uint8_t> getState() override;
  // Reads the whole table before replacing the old one: any fault answers
  // false and keeps the table as it was. Not while a block is processed.
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  const TransformTable& getTransforms() const { return table; }

 private:
  Parameters parameters;
  TransformTable table;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
