// One-shot linear converter on libsamplerate's simple interface: no state
// survives a call, so consecutive blocks are converted independently.
#pragma once

#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/resampler_impl.h"

namespace ostrel {
namespace Resamplers {

class D_SRC : public ResamplerImpl {
 public:
  D_SRC(int type, int num_channels, int max_frames, int reserved);
  D_SRC(const D_SRC&) = delete;
  D_SRC& operator=(const D_SRC&) = delete;

  int processPlanar(const float* const* input, float* const* output, int frames, float ratio,
                    bool last_block) override;
  int processInterleaved(const float* input, float* output, int frames, float ratio,
                         bool last_block) override;
  int getNumChannels() const override { return numChannels; }
  int getLatency() const override { return 0; }
  void reset() override {}

 private:
  std::vector<float> input_;
  std::vector<float> output_;
  int numChannels;
  [[maybe_unused]] int reserved_;
};

}  // namespace Resamplers
}  // namespace ostrel
