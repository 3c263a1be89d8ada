// The SubSynth processor's 94 parameters and what each means for the synth:
// one table that builds the parameters, writes every settings field from
// them or one field per change, and the migrations of older state texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "music_dsp/instruments/sub_synth_settings.h"
#include "music_dsp/processors/parameters.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

struct SubSynthProcessorParameters {
  Parameters parameters;
  // The index of each table row's parameter, in table order.
  std::vector<std::int32_t> indices;
};

namespace SubSynthProcessorUtilities {

using Instruments::SubSynth::SubSynthSettings;

constexpr std::int32_t kNumParameters = 94;

SubSynthProcessorParameters createParameters();

class ISubSynthProcessorUtilityMethods {
 public:
  virtual ~ISubSynthProcessorUtilityMethods() = default;
  // Every settings field from its parameter.
  virtual void updateSettings(const SubSynthProcessorParameters& parameters,
                              SubSynthSettings& settings) const = 0;
  // The parameter takes the normalised value (clamped), and its one settings
  // field follows; smoothed fields get the new target and jump to it. An
  // index without a row changes only the parameter, an index outside the
  // list nothing. Allocates nothing.
  virtual void applyParameterChange(std::int32_t index, float normalisedValue,
                                    SubSynthProcessorParameters& parameters,
                                    SubSynthSettings& settings) const = 0;
  // The state text in the current form: the old list form of "parameters"
  // converted at 11.0.0 and 12.0.0, "Osc 2 On" "true" added at 11.0.0 to
  // states lacking it. "" when the text cannot be migrated.
  virtual std::string migrateState(const std::string& state,
                                   const SubSynthProcessorParameters& parameters) const = 0;
};

class SubSynthProcessorUtilityMethods : public ISubSynthProcessorUtilityMethods {
 public:
  void updateSettings(const SubSynthProcessorParameters& parameters,
                      SubSynthSettings& settings) const override;
  void applyParameterChange(std::int32_t index, float normalisedValue,
                            SubSynthProcessorParameters& parameters,
                            SubSynthSettings& settings) const override;
  std::string migrateState(const std::string& state,
                           const SubSynthProcessorParameters& parameters) const override;
};

}  // namespace SubSynthProcessorUtilities
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
