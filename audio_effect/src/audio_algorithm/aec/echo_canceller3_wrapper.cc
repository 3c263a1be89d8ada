/*
 * Carries one frame at a time from the caller's rate and float range to the echo canceller core
 * and back. Input is sanitized, brought to the native rate, scaled to the 16-bit range and split
 * into bands; the core works on copies of those bands, and the capture bands then take the reverse
 * path to the output. The capture and reference streams keep separate filters and resamplers, so
 * they can arrive together or in separate calls. A core must be created by reconfigure before any
 * cancelling happens; until then, and after disable, capture still makes the whole trip but skips
 * the core.
 */
#include "audio_effect/src/audio_algorithm/aec/echo_canceller3_wrapper.h"

#include <algorithm>
#include <cmath>

#include "audio_effect/src/dsplib/split_filter/native_frame_format.h"
#include "common_util/sample_utils.h"

namespace ostrel {
namespace {

using webrtcimported::EchoCanceller3Config;
// A non-finite sample becomes 0 and the float range's limits bound the
// rest before anything with a memory (resamplers, band filters) sees them,
// so one bad sample cannot stay in their state.
float Sanitized(float v) { return std::isfinite(v) ? std::clamp(v, -1.f, 1.f) : 0.f; }

using Thresholds = EchoCanceller3Config::Suppressor::MaskingThresholds;
using Tuning = EchoCanceller3Config::Suppressor::Tuning;

}  // namespace

// Members are initialised in the order the header declares them, and many build on earlier ones:
// the band count needs the native frame length, and the other band buffers are copies of
// capture_bands_. Reordering the declarations would make these read unset values.
EchoCanceller3Wrapper::EchoCanceller3Wrapper(int32_t channels, int32_t sample_rate)
    : input_frame_length_(VoiceFrameLength(sample_rate)),
      input_channels_(static_cast<size_t>(std::max(channels, 0))),
      native_frame_length_(VoiceFrameLength(static_cast<int64_t>(NativeVoiceRate(sample_rate)))),
      output_frame_length_(input_frame_length_),
      num_bands_(VoiceBandCount(native_frame_length_)),
      band_length_(native_frame_length_ / num_bands_),
      native_rate_(NativeVoiceRate(sample_rate)),
      needs_resampling_(static_cast<int64_t>(sample_rate) != static_cast<int64_t>(native_rate_)),
      needs_split_(num_bands_ > 1),
      capture_sanitized_(input_frame_length_, 0.f),
      reference_scaled_(input_frame_length_, 0.f),
      capture_native_(native_frame_length_, 0.f),
      reference_native_(native_frame_length_, 0.f),
      capture_bands_(num_bands_, std::vector<float>(band_length_, 0.f)),
      reference_bands_(capture_bands_),
      capture_block_(capture_bands_),
      render_block_(capture_bands_) {
  // The views point into the storage of the band vectors, so those vectors must never be resized
  // or replaced after this loop. The split writes through the mutable views; the merge reads the
  // capture bands through the const ones.
  for (size_t b = 0; b < num_bands_; ++b) {
    capture_band_views_.emplace_back(capture_bands_[b]);
    reference_band_views_.emplace_back(reference_bands_[b]);
    capture_band_inputs_.emplace_back(capture_bands_[b]);
  }
  if (needs_split_) {
    // One filter per stream, because a filter carries memory from frame to frame and sharing it
    // would mix capture with reference.
    capture_filter_ = std::make_unique<SplittingFilter>(num_bands_, native_frame_length_, 1, true);
    reference_filter_ =
        std::make_unique<SplittingFilter>(num_bands_, native_frame_length_, 1, true);
  }
  // The test is on frame lengths, not rates. A rate that is not native but yields the native frame
  // length gets no resampler, and toBands and fromBands then copy, which fits because the lengths
  // are equal.
  if (input_frame_length_ != native_frame_length_ && input_frame_length_ > 0) {
    capture_resampler_ = std::make_unique<webrtcimported::PushSincResampler>(input_frame_length_,
                                                                             native_frame_length_);
    reference_resampler_ = std::make_unique<webrtcimported::PushSincResampler>(
        input_frame_length_, native_frame_length_);
    output_resampler_ = std::make_unique<webrtcimported::PushSincResampler>(native_frame_length_,
                                                                            output_frame_length_);
  }
}

EchoCanceller3Wrapper::~EchoCanceller3Wrapper() = default;

// Mode 0, like any value other than 1 and 2, keeps the core's default configuration. Every masking
// threshold of mode 2 lies below its mode 1 counterpart, for example .05 against .3 for the first,
// while the last two tuning arguments are the same in both.
EchoCanceller3Config EchoCanceller3Wrapper::configForMode(int32_t mode) {
  EchoCanceller3Config config;
  if (mode == 1) {
    config.suppressor.normal_tuning = Tuning(Thresholds(.3f, .4f, .3f), Thresholds(.3f, .4f, .3f),
                                             Thresholds(.07f, .1f, .3f), 2.f, 0.25f);
    config.suppressor.nearend_tuning =
        Tuning(Thresholds(1.09f, 1.1f, .3f), Thresholds(1.09f, 1.1f, .3f),
               Thresholds(.1f, .3f, .3f), 2.f, 0.25f);
  } else if (mode == 2) {
    config.suppressor.normal_tuning =
        Tuning(Thresholds(.05f, .1f, .15f), Thresholds(.01f, .05f, .15f),
               Thresholds(.0002f, .002f, .15f), 2.f, 0.25f);
    config.suppressor.nearend_tuning =
        Tuning(Thresholds(.2f, .4f, .15f), Thresholds(.025f, .1f, .15f),
               Thresholds(.0005f, .005f, .15f), 2.f, 0.25f);
  }
  if (mode == 1 || mode == 2) config.suppressor.floor_first_increase = 0.00001f;
  return config;
}

void EchoCanceller3Wrapper::reconfigure() {
  // The only place where nlp_mode_ reaches a core. The previous core is destroyed by the
  // assignment, together with what it had learnt.
  canceller_ = std::make_unique<webrtcimported::EchoCanceller3>(
      configForMode(nlp_mode_), static_cast<int>(native_rate_), false);
  // Set only once a core exists, so enabled_ implies a non-null canceller_; the processing methods
  // rely on this and dereference it without a check.
  enabled_ = true;
}

int32_t EchoCanceller3Wrapper::setNlpMode(int32_t mode) {
  // A refused mode leaves the stored one unchanged, so a following reconfigure rebuilds with the
  // earlier tuning.
  if (mode < 0 || mode > 2) return -1;
  nlp_mode_ = mode;
  return 0;
}

int32_t EchoCanceller3Wrapper::delayMs() const {
  return canceller_ ? canceller_->GetMetrics().delay_ms : 0;
}

float EchoCanceller3Wrapper::erleScore() const {
  if (!canceller_) return 0.f;
  const float erle = static_cast<float>(canceller_->GetMetrics().erle_db);
  // An erle of 0 scores 0, 1 scores 0.5 and 3 scores 0.875, approaching 1 as it grows. A negative
  // erle gives a negative score: -1 scores -1.
  return 1.f - std::exp2(-erle);
}

void EchoCanceller3Wrapper::toBands(kivocore::span<const float> input,
                                    webrtcimported::PushSincResampler* resampler,
                                    SplittingFilter* filter, std::vector<float>& native,
                                    std::vector<kivocore::span<float>>& band_views,
                                    std::vector<std::vector<float>>& bands) {
  // Both conditions count: the resampler is null when the frame lengths already match, even if the
  // rates differ.
  if (needs_resampling_ && resampler) {
    resampler->Resample(input.subspan(0, input_frame_length_), native);
  } else {
    std::copy(input.begin(), input.begin() + native_frame_length_, native.begin());
  }
  // Scaling is done in place and before the split, so the bands reach the core in the 16-bit range
  // it works in.
  convertFloatToInt16Scale(native.data(), static_cast<int>(native.size()), native.data());
  if (needs_split_) {
    // The filter pointer is valid here because the constructor creates both filters under this
    // same flag.
    filter->split(native, band_views);
  } else {
    std::copy(native.begin(), native.end(), bands[0].begin());
  }
}

// Undoes the steps of toBands in reverse: merge, scale back to float, then return to the caller's
// rate. The merge uses the capture filter that did the split, so both halves of its memory follow
// the same stream.
void EchoCanceller3Wrapper::fromBands(kivocore::span<float> output) {
  if (needs_split_) {
    capture_filter_->merge(capture_band_inputs_, capture_native_);
  } else {
    std::copy(capture_bands_[0].begin(), capture_bands_[0].end(), capture_native_.begin());
  }
  convertInt16ScaleToFloat(capture_native_.data(), static_cast<int>(capture_native_.size()),
                           capture_native_.data());
  if (needs_resampling_ && output_resampler_) {
    output_resampler_->Resample(capture_native_, output.subspan(0, output_frame_length_));
  } else {
    std::copy(capture_native_.begin(), capture_native_.begin() + output_frame_length_,
              output.begin());
  }
}

void EchoCanceller3Wrapper::process(kivocore::span<const float> capture,
                                    kivocore::span<const float> reference,
                                    kivocore::span<float> output) {
  // Checked before any buffer or filter is touched, so a short view changes neither the output nor
  // the state of the stream.
  if (input_frame_length_ == 0 || capture.size() < input_frame_length_ ||
      reference.size() < input_frame_length_ || output.size() < output_frame_length_) {
    return;
  }
  for (size_t i = 0; i < input_frame_length_; ++i) {
    // The cleaned copy lives in a member buffer and the output is written only in fromBands, which
    // is what lets output and capture be the same memory.
    capture_sanitized_[i] = Sanitized(capture[i]);
    // The reference enters at half level: 0.8 becomes 0.4, and 3.0 is first held to 1 and becomes
    // 0.5. processReferenceOnly uses the same factor, so the core sees one level whichever way the
    // reference arrives.
    reference_scaled_[i] = 0.5f * Sanitized(reference[i]);
  }
  toBands(capture_sanitized_, capture_resampler_.get(), capture_filter_.get(), capture_native_,
          capture_band_views_, capture_bands_);
  toBands(reference_scaled_, reference_resampler_.get(), reference_filter_.get(), reference_native_,
          reference_band_views_, reference_bands_);
  if (enabled_) {
    for (size_t b = 0; b < num_bands_; ++b) {
      // The core receives separate blocks because it rewrites the capture it is given, while the
      // filter views stay tied to the band vectors.
      std::copy(capture_bands_[b].begin(), capture_bands_[b].end(), capture_block_[b].begin());
      std::copy(reference_bands_[b].begin(), reference_bands_[b].end(), render_block_[b].begin());
    }
    // Render goes first so that the core already holds this frame's reference when it processes
    // the capture that may contain its echo.
    canceller_->AnalyzeRender(render_block_);
    canceller_->AnalyzeCapture(capture_block_);
    canceller_->ProcessCapture(&capture_block_, false);
    for (size_t b = 0; b < num_bands_; ++b) {
      std::copy(capture_block_[b].begin(), capture_block_[b].end(), capture_bands_[b].begin());
    }
  }
  fromBands(output);
}

// Shares the capture filter, resampler and core with process, so the stream continues unbroken if
// calls alternate. No render is passed here; the core has only what earlier process or
// processReferenceOnly calls gave it.
void EchoCanceller3Wrapper::processCaptureOnly(kivocore::span<const float> input,
                                               kivocore::span<float> output) {
  if (input_frame_length_ == 0 || input.size() < input_frame_length_ ||
      output.size() < output_frame_length_) {
    return;
  }
  for (size_t i = 0; i < input_frame_length_; ++i) capture_sanitized_[i] = Sanitized(input[i]);
  toBands(capture_sanitized_, capture_resampler_.get(), capture_filter_.get(), capture_native_,
          capture_band_views_, capture_bands_);
  if (enabled_) {
    for (size_t b = 0; b < num_bands_; ++b) {
      std::copy(capture_bands_[b].begin(), capture_bands_[b].end(), capture_block_[b].begin());
    }
    canceller_->AnalyzeCapture(capture_block_);
    canceller_->ProcessCapture(&capture_block_, false);
    for (size_t b = 0; b < num_bands_; ++b) {
      std::copy(capture_block_[b].begin(), capture_block_[b].end(), capture_bands_[b].begin());
    }
  }
  fromBands(output);
}

// Touches only the reference buffers, filter and resampler, leaving a capture frame's state alone.
// While the core is disabled the frame still runs through the filter but is not handed on.
void EchoCanceller3Wrapper::processReferenceOnly(kivocore::span<const float> reference) {
  if (input_frame_length_ == 0 || reference.size() < input_frame_length_) return;
  for (size_t i = 0; i < input_frame_length_; ++i) {
    reference_scaled_[i] = 0.5f * Sanitized(reference[i]);
  }
  toBands(reference_scaled_, reference_resampler_.get(), reference_filter_.get(), reference_native_,
          reference_band_views_, reference_bands_);
  if (enabled_) {
    for (size_t b = 0; b < num_bands_; ++b) {
      std::copy(reference_bands_[b].begin(), reference_bands_[b].end(), render_block_[b].begin());
    }
    canceller_->AnalyzeRender(render_block_);
  }
}

}  // namespace ostrel
