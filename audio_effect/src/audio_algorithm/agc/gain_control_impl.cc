/*
 * Runs each frame through a fixed chain of buffers allocated at construction: native_frame_ holds
 * the full band, float_bands_ the split bands and int_bands_ the samples that the gain control
 * changes in place. The same buffers carry the result back in reverse order. The gain control
 * instance has a separate life: initialise() makes it, release() drops it, and without it
 * process() still runs the whole chain but applies no gain. The filter and resamplers are kept
 * across both calls.
 */
#include "audio_effect/src/audio_algorithm/agc/gain_control_impl.h"

#include <algorithm>

#include "audio_effect/src/dsplib/split_filter/native_frame_format.h"
#include "common_util/sample_format.h"

namespace ostrel {

// Later members are computed from earlier ones, so their declaration order in the class matters. A
// native frame of 320 samples in 2 bands, for example, gives bands of 160.
GainControlImpl::GainControlImpl(int32_t channels, int32_t sample_rate)
    : input_frame_length_(VoiceFrameLength(sample_rate)),
      input_channels_(static_cast<size_t>(std::max(channels, 0))),
      native_frame_length_(VoiceFrameLength(static_cast<int64_t>(NativeVoiceRate(sample_rate)))),
      output_frame_length_(input_frame_length_),
      num_bands_(VoiceBandCount(native_frame_length_)),
      band_length_(native_frame_length_ / num_bands_),
      native_rate_(NativeVoiceRate(sample_rate)),
      needs_resampling_(static_cast<int64_t>(sample_rate) != static_cast<int64_t>(native_rate_)),
      needs_split_(num_bands_ > 1),
      native_frame_(native_frame_length_, 0.0f),
      float_bands_(num_bands_, std::vector<float>(band_length_, 0.0f)),
      int_bands_(num_bands_, std::vector<int16_t>(band_length_, 0)) {
  // These views and pointers refer to the band buffers' storage, so the buffers must not be
  // resized after this.
  for (size_t b = 0; b < num_bands_; ++b) {
    band_views_.emplace_back(float_bands_[b]);
    const_band_views_.emplace_back(float_bands_[b]);
    int_band_pointers_.push_back(int_bands_[b].data());
  }
  if (needs_split_) {
    band_filter_ = std::make_unique<SplittingFilter>(num_bands_, native_frame_length_, 1, true);
  }
  // Rates below 100 Hz give empty frames, which are never processed.
  if (input_frame_length_ != native_frame_length_ && input_frame_length_ > 0) {
    capture_resampler_ = std::make_unique<webrtcimported::PushSincResampler>(input_frame_length_,
                                                                             native_frame_length_);
    output_resampler_ = std::make_unique<webrtcimported::PushSincResampler>(native_frame_length_,
                                                                            output_frame_length_);
  }
}

GainControlImpl::~GainControlImpl() = default;

// Each call starts a fresh instance, so a configuration set earlier has to be given again through
// setConfig.
void GainControlImpl::initialise() {
  agc_.reset();
  initialised_ = false;
  agc_.reset(WebRtcAgc_Create());
  // If creation fails, initialised_ stays false and process() skips the gain control.
  if (!agc_) return;
  WebRtcAgc_Init(agc_.get(), min_level_, max_level_, agc_mode_,
                 static_cast<uint32_t>(native_rate_));
  initialised_ = true;
}

void GainControlImpl::release() {
  agc_.reset();
  initialised_ = false;
}

void GainControlImpl::setConfig(const WebRtcAgcConfig& config) {
  if (agc_) WebRtcAgc_set_config(agc_.get(), config);
}

void GainControlImpl::process(kivocore::span<const float> input, kivocore::span<float> output) {
  if (input_frame_length_ == 0 || input.size() < input_frame_length_ ||
      output.size() < output_frame_length_) {
    return;
  }
  kivocore::span<float> native(native_frame_);
  // A rate can differ from the native one and still give the same frame length. No resampler
  // exists then, and the plain copy fits.
  if (needs_resampling_ && capture_resampler_) {
    capture_resampler_->Resample(input, native);
  } else {
    std::copy(input.begin(), input.begin() + native_frame_length_, native_frame_.begin());
  }
  // From here to the inverse conversion after the merge, float samples are in 16-bit scale, so the
  // bands need no scaling of their own.
  kivocore::convertFloatToInt16Scale(native, native);

  if (needs_split_) {
    band_filter_->split(native, band_views_);
  } else {
    std::copy(native_frame_.begin(), native_frame_.end(), float_bands_[0].begin());
  }
  for (size_t b = 0; b < num_bands_; ++b) {
    kivocore::convertFloatToInt16(float_bands_[b], int_bands_[b]);
  }

  if (initialised_) {
    int16_t* const* bands = int_band_pointers_.data();
    // Works on the same band pointers ahead of WebRtcAgc_Process, which therefore sees what this
    // step leaves in them.
    if (virtual_mic_ != 0) {
      WebRtcAgc_VirtualMic(agc_.get(), bands, num_bands_, band_length_, capture_level_,
                           &level_out_);
    }
    // A refused frame keeps the bands as they came in.
    WebRtcAgc_Process(agc_.get(), bands, num_bands_, band_length_, bands, capture_level_,
                      &level_out_, echo_, &saturation_warning_);
  }

  // Only the type changes here: a sample of 1000 becomes 1000.0f.
  for (size_t b = 0; b < num_bands_; ++b) {
    std::transform(int_bands_[b].begin(), int_bands_[b].end(), float_bands_[b].begin(),
                   [](int16_t v) { return static_cast<float>(v); });
  }
  if (needs_split_) {
    // const_band_views_ look into float_bands_, so the merge reads the samples just written there.
    band_filter_->merge(const_band_views_, native);
  } else {
    std::copy(float_bands_[0].begin(), float_bands_[0].end(), native_frame_.begin());
  }
  kivocore::convertInt16ScaleToFloat(native, native);

  // output is first written here, after input was last read, which is what allows both to be the
  // same memory.
  if (needs_resampling_ && output_resampler_) {
    output_resampler_->Resample(native, output);
  } else {
    std::copy(native_frame_.begin(), native_frame_.begin() + output_frame_length_, output.begin());
  }
}

}  // namespace ostrel
