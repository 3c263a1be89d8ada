// Produces a stereo signal through the distortion core ("Distortion"): mode,
// drive amount, oversampling, wetness and post gain as parameters, the
// continuous ones smoothed over 50 ms; states of older versions are
// migrated before they are read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/dsp/distortion.h"
#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

struct DistortionProcessorParameters {
  struct DSPSettings {
    std::int32_t mode = 0;
    float amount = 0.0f;
    std::int32_t upsampling = 0;
    float wetness = 1.0f;
    float postGain = 1.0f;  // linear
  };

  Parameters parameters;
  std::int32_t bypass, mode, amount, upsampling, wetness, postGain;
  // Amount, wetness and post gain.
  std::array<DSP::ExponentialSmoother, 3> smoothers;
};

namespace DistortionProcessorUtilities {
// The parameter table, in index order.
DistortionProcessorParameters createParameters();
// Brings a state of an older version to the current form: the old list form
// of "parameters" converted at 7.0.0 and again at 12.0.0, and "Apply
// Upsampling" "X8" added at 7.0.0 to states that lack it. "" on failure.
std::string migrateState(const std::string& state, const Parameters& parameters);
}  // namespace DistortionProcessorUtilities

class DistortionProcessor : public IProcessor {
 public:
  DistortionProcessor();

  void prepare(const PreparationSettings& settings) override;
  void reset() override;
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override { return 0; }
  int getTailSamples() override { return 512; }
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "Distortion"; }
  Parameters& getParameters() override { return record.parameters; }
  std::vector<std::uint8_t> getState() override;
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

 private:
  DistortionProcessorParameters::DSPSettings readTargets() const;

  DistortionProcessorParameters record;
  DistortionProcessorParameters::DSPSettings target;
  DistortionProcessorParameters::DSPSettings smoothed;
  DSP::Distortion core;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
