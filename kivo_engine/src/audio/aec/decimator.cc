#include "kivo_engine/src/audio/aec/decimator.h"

#include <algorithm>

#include "common_util/finite_samples.h"
#include "kivo_engine/src/common/engine_assert.h"

namespace kivo {
namespace {

using Param = CascadedBiquadFilter::BiquadParam;

// An elliptic low-pass with its edge just under 2 kHz (40 dB stop band), so
// that what folds into the 4 kHz stream is well down.
std::vector<Param> AntiAliasingSections() {
  return {{{-0.08873842f, 0.99605495f}, {0.75916225f, 0.23841065f}, 0.26250696f, false},
          {{0.6227383f, 0.7824302f}, {0.7489211f, 0.5410152f}, 0.26250696f, false},
          {{0.7110769f, 0.7031142f}, {0.74895537f, 0.63924617f}, 0.26250696f, false}};
}

// A high-pass with its zero at DC: low-frequency noise would otherwise
// dominate the correlations.
std::vector<Param> NoiseReductionSections() {
  return {{{1.f, 0.f}, {0.7271218f, 0.21296903f}, 0.7570764f, false}};
}

}  // namespace

Decimator::Decimator(size_t frame_size)
    : frame_size_(frame_size),
      input_(frame_size),
      local_(kFrameSize16k),
      anti_aliasing_filter_(AntiAliasingSections()),
      noise_reduction_filter_(NoiseReductionSections()) {
  if (frame_size != kFrameSize16k) {
    resampler_ = std::make_unique<webrtcimported::PushSincResampler>(frame_size, kFrameSize16k);
  }
}

void Decimator::Decimate(kivocore::span<const float> frame, kivocore::span<float> out) {
  // The 16 kHz-equivalent frame, copied or resampled; a frame of another
  // length (a caller's fault) stops the program at the size check.
  size_t filled = 0;
  if (resampler_ == nullptr) {
    if (frame.size() == kFrameSize16k) {
      kivocore::copyFiniteSamples(frame, local_);
      filled = kFrameSize16k;
    }
  } else if (frame.size() == frame_size_) {
    kivocore::copyFiniteSamples(frame, input_);
    filled = resampler_->Resample(input_, local_);
  }
  local_.resize(std::min(filled, local_.capacity()));
  KIVO_ASSERT(local_.size() == 160);
  KIVO_ASSERT(out.size() == 40);
  anti_aliasing_filter_.Process(local_);
  noise_reduction_filter_.Process(local_);
  for (size_t j = 0; j < kOutputSize; ++j) out[j] = local_[kDownSamplingFactor * j];
}

void Decimator::Reset() {
  anti_aliasing_filter_.Reset();
  noise_reduction_filter_.Reset();
  if (resampler_ != nullptr) resampler_->Reset();
}

}  // namespace kivo
