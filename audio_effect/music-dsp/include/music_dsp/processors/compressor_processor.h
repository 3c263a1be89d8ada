// Produces a stereo signal compressed by the dynamics core ("Compressor"):
// ratio, threshold, knee, attack, release, automatic make-up, output gain and
// a look-ahead reported as latency, each setting smoothed over 50 ms.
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

struct CompressorProcessorParameters {
  // What the core receives; output gain is linear.
  struct DSPSettings {
    float thresholdDb = 0.0f;
    float ratio = 1.0f;
    float kneeDb = 0.0f;
    float attackMs = 0.0f;
    float releaseMs = 0.0f;
    float makeupGainDb = 0.0f;
    float outputGain = 1.0f;
    float lookaheadMs = 0.0f;
  };

  Parameters parameters;
  std::int32_t bypass, threshold, ratio, knee, attack, release, autoMakeupGain, outputGain,
      lookahead;
  // One per setting before the look-ahead, in DSPSettings order.
  std::array<DSP::ExponentialSmoother, 7> smoothers;
};

class CompressorProcessor : public IProcessor {
 public:
  CompressorProcessor();

  void prepare(const PreparationSettings& settings) override;
  void reset() override;
  void process(const Core::Block& input, Core::Block& output) override;
  // The smoothed look-ahead in samples, as of the last running block.
  int getLatencySamples() override;
  int getTailSamples() override { return getLatencySamples(); }
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  std::string getName() override { return "Compressor"; }
  Parameters& getParameters() override { return record.parameters; }
  std::vector<std::uint8_t> getState() override;
  bool setState(std::vector<std::uint8_t> state) override;
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  const DSP::Compressor& getCore() const { return core; }

 private:
  CompressorProcessorParameters::DSPSettings readTargets() const;
  void snapSmoothers();

  CompressorProcessorParameters record;
  CompressorProcessorParameters::DSPSettings target;
  CompressorProcessorParameters::DSPSettings smoothed;
  DSP::Compressor core;
  double sampleRate = 0.0;
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
