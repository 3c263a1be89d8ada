// Streaming resampler on speexdsp with a selectable quality (type 0: 10,
// type 1: 4, type 2: 0). Keeps filter history between calls until reset.
#pragma once

#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/resampler_impl.h"

struct SpeexResamplerState_;

namespace ostrel {
namespace Resamplers {

class D_Speex : public ResamplerImpl {
 public:
  D_Speex(int type, int num_channels, int max_frames, int reserved);
  ~D_Speex() override;
  D_Speex(const D_Speex&) = delete;
  D_Speex& operator=(const D_Speex&) = delete;

  int processPlanar(const float* const* input, float* const* output, int frames, float ratio,
                    bool last_block) override;
  int processInterleaved(const float* input, float* output, int frames, float ratio,
                         bool last_block) override;
  int getNumChannels() const override { return numChannels; }
  int getLatency() const override;
  void reset() override;

  int quality() const { return quality_; }
  // The fraction speex runs at after the last ratio update (num / den).
  void getRatio(unsigned* num, unsigned* den) const;

 private:
  void setRatio(float ratio);

  SpeexResamplerState_* state_ = nullptr;
  std::vector<float> input_;
  std::vector<float> output_;
  int numChannels;
  int quality_;
  float currentRatio = 1.0f;
  bool skipZerosPending = true;
  [[maybe_unused]] int reserved_;
};

}  // namespace Resamplers
}  // namespace ostrel
