// Produces a stereo signal compressed by the dynamics core ("Compressor"):
// ratio, threshold, knee, attack, release, automatic make-up, output gain and
// a look-ahead reported as latency, each setting smoothed over 50 ms.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/processors/compressor_core_processor.h"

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

class CompressorProcessor
    : public CompressorCoreProcessor<CompressorProcessor, CompressorProcessorParameters,
                                     CompressorProcessorParameters::DSPSettings> {
 public:
  CompressorProcessor();

  std::string getName() override { return "Compressor"; }

 private:
  friend class CompressorCoreProcessor;

  CompressorProcessorParameters::DSPSettings readTargets() const;
  void snapSmoothers();
  std::pair<float, float> step(float left, float right);
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
