// Produces a stereo signal held below a ceiling by the dynamics core with an
// infinite ratio and a near-instant linked attack ("Limiter"): input gain,
// ceiling, release, a look-ahead reported as latency, and an audition mode
// that plays the limited signal at the unboosted level.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/dsp/compressor.h"
#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/processors/i_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

struct LimiterProcessorParameters {
  // Gains are linear.
  struct DSPSettings {
    float inputGain = 1.0f;
    float ceilingDb = 0.0f;
    float releaseMs = 0.0f;
    float lookaheadMs = 0.0f;
    float outputGain = 1.0f;
  };

  Parameters parameters;
  std::int32_t bypass, inputGain, ceiling, release, lookahead, auditionUnityGain;
  // Input gain, ceiling, release and output gain.
  std::array<DSP::ExponentialSmoother, 4> smoothers;
};

class LimiterProcessor : public IProcessor {
 public:
  LimiterProcessor();

  void prepare(const PreparationSettings& settings) override;
  void reset() override;
  void process(const Core::Block& input, Core::Block& output) override;
  int getLatencySamples() override;
  int getTailSamples() override { return getLatencySamples(); }
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "Limiter"; }
  Parameters& getParameters() override { return record.parameters; }
  std::vector<std::uint8_t> getState() override;
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  const DSP::Compressor& getCore() const { return core; }
  // The output gain the last sample used.
  float getOutputGain() const { return smoothed.outputGain; }

 private:
  LimiterProcessorParameters::DSPSettings readTargets() const;
  void snapSmoothers();

  LimiterProcessorParameters record;
  LimiterProcessorParameters::DSPSettings target;
  LimiterProcessorParameters::DSPSettings smoothed;
  DSP::Compressor core;
  double sampleRate = 0.0;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
