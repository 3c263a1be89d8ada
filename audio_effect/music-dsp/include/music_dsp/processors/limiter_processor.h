// Produces a stereo signal held below a ceiling by the dynamics core with an
// infinite ratio and a near-instant linked attack ("Limiter"): input gain,
// ceiling, release, a look-ahead reported as latency, and an audition mode
// that plays the limited signal at the unboosted level.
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

class LimiterProcessor
    : public CompressorCoreProcessor<LimiterProcessor, LimiterProcessorParameters,
                                     LimiterProcessorParameters::DSPSettings> {
 public:
  LimiterProcessor();

  std::string getName() override { return "Limiter"; }
  // The output gain the last sample used.
  float getOutputGain() const { return smoothed.outputGain; }

 private:
  friend class CompressorCoreProcessor;

  LimiterProcessorParameters::DSPSettings readTargets() const;
  void snapSmoothers();
  std::pair<float, float> step(float left, float right);
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
