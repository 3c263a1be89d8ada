#include "audio_effect/src/audio_algorithm/audio_ns/frame_resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cassert>
#include <new>

namespace {
// speexdsp's voice quality: a short kernel, so a short delay.
constexpr int kQuality = 4;
}  // namespace

FrameResampler::FrameResampler(size_t inputFrame, size_t outputFrame)
    : inputFrame_(inputFrame), outputFrame_(outputFrame) {
  assert(inputFrame > 0 && outputFrame > 0);
  // Rates named by the frame lengths keep the ratio exact, so each call turns
  // one whole frame into one whole frame.
  int error = 0;
  state_ = speex_resampler_init(1, static_cast<spx_uint32_t>(inputFrame * 100),
                                static_cast<spx_uint32_t>(outputFrame * 100), kQuality, &error);
  if (state_ == nullptr) throw std::bad_alloc();
}

FrameResampler::~FrameResampler() { speex_resampler_destroy(state_); }

void FrameResampler::process(kivocore::span<const float> input, kivocore::span<float> output) {
  assert(input.size() == inputFrame_ && output.size() == outputFrame_);
  spx_uint32_t in = static_cast<spx_uint32_t>(std::min(input.size(), inputFrame_));
  spx_uint32_t out = static_cast<spx_uint32_t>(std::min(output.size(), outputFrame_));
  speex_resampler_process_float(state_, 0, input.data(), &in, output.data(), &out);
  // With the exact ratio the back end always fills the frame; should it ever
  // fall short, the rest is silence rather than stale samples.
  std::fill(output.begin() + out, output.end(), 0.0f);
}

int FrameResampler::latency() const { return speex_resampler_get_input_latency(state_); }
